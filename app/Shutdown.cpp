/*
 * Stops the panel server and the game scheduler, then destroys the buff and data managers, passing
 * Keep to the data manager after a failed start and Save otherwise.
 */
#include "app/Shutdown.h"

#include "game/BuffManager.h"
#include "game/TaskScheduler.h"
#include "panel/PanelServer.h"
#include "state/DataManager.h"

void ReleaseSingletons(ExitAfter after)
{
    PanelServer::GetInstance().Stop();
    StopGameScheduler();
    BuffManager::DestroyInstance();
    DataManager::DestroyInstance(after == ExitAfter::FailedStart ? DataManager::SettingsOnExit::Keep
                                                                 : DataManager::SettingsOnExit::Save);
}
