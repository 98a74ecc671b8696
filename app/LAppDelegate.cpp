#include "app/LAppDelegate.h"

#include "app/Log.h"

namespace {
LAppDelegate* s_instance = nullptr;
}

LAppDelegate* LAppDelegate::GetInstance()
{
    if (!s_instance) s_instance = new LAppDelegate();
    return s_instance;
}

void LAppDelegate::ReleaseInstance()
{
    delete s_instance;
    s_instance = nullptr;
}

bool LAppDelegate::Initialize()
{
    // The pet window does not exist yet: refuse to run rather than pretend.
    Log(LogError, "[LAppDelegate]The pet window is not available in this build.");
    return false;
}

void LAppDelegate::Run()
{
    ReleaseInstance();
}
