// The control panel's own window: a top-most window, hidden at start, whose
// whole client area is a web view showing the panel page of the local server.
// Made once at start-up and kept until the process ends; its close box only
// hides it, so the page stays loaded between showings. Main thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/WebView.h"
#include "platform/WebViewHost.h"

class GamePanel {
public:
    // Makes the hidden window and starts its web view, with its data under
    // `userDataFolder`; the page comes from the panel server on `port` of
    // "localhost" (the name the server's Host check expects). When the server
    // could not listen there (`listenError` set: the errno, 0 when unknown),
    // nothing is loaded from the port, which may be another program's: the
    // view shows UnavailablePage instead. Without a window (no display) the
    // object exists and every call does nothing.
    GamePanel(uintptr_t parentWindow, platform::WebViewRuntime& runtime, std::filesystem::path userDataFolder, int port,
              std::optional<int> listenError = std::nullopt);
    ~GamePanel();
    GamePanel(const GamePanel&) = delete;
    GamePanel& operator=(const GamePanel&) = delete;

    // "http://localhost:<port>/index.html".
    static std::string PageUrl(int port);
    // "设置面板 - " and the program's version.
    static std::string Title();
    // The local page that says the panel could not start, worded from the
    // error of the failed listen on `port`.
    static std::string UnavailablePage(int port, int listenError);

    // Hides the window when it is visible, else shows it.
    void ToggleVisible();
    void Show();
    bool HasWindow() const { return m_window != nullptr; }
    bool IsVisible() const;
    // Whether the web view has arrived (and was not closed).
    bool HasWebView() const { return m_host && m_host->HasWebView(); }
    // The web view's controller, or null.
    platform::WebViewController* Controller() const;
    // Closes the web view at shutdown; the window stays, empty.
    void CloseWebView();

private:
    void CreatePanelWindow(platform::WebViewRuntime& runtime);
    void OnControllerCreated(platform::WebViewController& controller);

    uintptr_t m_parentWindow;
    std::filesystem::path m_userDataFolder;
    int m_port;
    std::optional<int> m_listenError;
    std::unique_ptr<platform::WebWindow> m_window;
    // Declared after the window, so that it goes first.
    std::unique_ptr<platform::WebViewHost> m_host;
};
