#include "app/Shutdown.h"

#include "game/BuffManager.h"
#include "game/TaskScheduler.h"
#include "panel/PanelServer.h"
#include "state/DataManager.h"

void ReleaseSingletons()
{
    PanelServer::GetInstance().Stop();
    StopGameScheduler();
    BuffManager::DestroyInstance();
    DataManager::DestroyInstance();
}
