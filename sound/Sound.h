// One sound created from a file; owned by its System, which frees it on
// release. The thread that drives the System.
#pragma once

#include <memory>
#include <string>

#include "sound/SoundResult.h"

namespace sound {

class OutputBuffer;
class System;

class Sound {
public:
    // The path the sound was created from.
    const std::string& GetName() const { return m_path; }
    double GetLengthSeconds() const;
    // Stops the channels that play it and frees it; the pointer is invalid
    // afterwards.
    Result Release();

private:
    friend class System;
    Sound(System* system, std::string path, std::shared_ptr<OutputBuffer> buffer);

    System* m_system;
    std::string m_path;
    double m_seconds;
    // Null after the system changed its output, until the sound next plays.
    std::shared_ptr<OutputBuffer> m_buffer;
};

}  // namespace sound
