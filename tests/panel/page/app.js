console.log("panel");
