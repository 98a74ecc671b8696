// The one way up from the lower folders to the page: state/, game/ and
// bilibili/ publish an event name ("UPDATE", "NOTIFY_UPDATE", a toast's
// action), and the one receiver registered at start-up (the panel server)
// passes it on. Any thread.
#pragma once

#include <functional>
#include <string>

using EventReceiver = std::function<void(const std::string& name)>;

// Replaces the receiver; an empty one removes it.
void SetEventReceiver(EventReceiver receiver);
// Hands `name` to the receiver, on the calling thread; dropped when none is
// registered. The receiver is called outside the sink's lock.
void PublishEvent(const std::string& name);
