#include "panel/PanelServer.h"

PanelServer& PanelServer::GetInstance()
{
    static PanelServer instance;
    return instance;
}

void PanelServer::Notify(const std::string& text)
{
    std::lock_guard lock(m_eventMutex);
    m_latestEventLine = "data: " + text + "\n\n";
    ++m_eventCounter;
    m_eventSignal.notify_all();
}

PanelServer::EventSnapshot PanelServer::GetEventSnapshot()
{
    std::lock_guard lock(m_eventMutex);
    return {m_eventCounter, m_latestEventLine};
}
