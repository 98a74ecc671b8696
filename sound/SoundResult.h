// The result codes of the audio engine: every engine call returns one, in the
// manner of the engine it stands in for. Any thread.
#pragma once

namespace sound {

enum class Result {
    Ok,
    // The system was not initialised, or was released.
    NotReady,
    // A channel handle whose sound has ended or whose slot was reused.
    InvalidHandle,
    InvalidParam,
    FileNotFound,
    // The file exists but cannot be decoded.
    BadFormat,
    // Every channel is busy.
    NoFreeChannel,
    // The output device refused an operation.
    OutputFailed,
};

// A short English text for a log line.
const char* ResultText(Result result);

}  // namespace sound
