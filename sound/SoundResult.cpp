/*
 * Maps each engine Result to a short fixed English text for a log line; a value outside the listed
 * cases, such as one cast from an integer, gets "unknown error".
 */
#include "sound/SoundResult.h"

namespace sound {

const char* ResultText(Result result)
{
    switch (result) {
    case Result::Ok: return "ok";
    case Result::NotReady: return "the sound system is not initialised";
    case Result::InvalidHandle: return "the channel has ended";
    case Result::InvalidParam: return "invalid parameter";
    case Result::FileNotFound: return "file not found";
    case Result::BadFormat: return "the file cannot be decoded";
    case Result::NoFreeChannel: return "no free channel";
    case Result::OutputFailed: return "the output device failed";
    }
    return "unknown error";
}

}  // namespace sound
