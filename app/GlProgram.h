// The shader programs of the pet window's sprites: compiled and linked from
// their two sources, with the driver's error text logged under the owner's
// tag. Main thread only, with the pet window's GL context current.
#pragma once

// The program's name; a failure is logged and still gives a program, which
// draws nothing.
unsigned int BuildGlProgram(const char* vertexSource, const char* fragmentSource, const char* owner);
