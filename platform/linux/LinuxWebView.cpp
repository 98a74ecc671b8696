#include "platform/linux/LinuxWebView.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

#include "base/Log.h"
#include "platform/MainThread.h"

namespace platform {

namespace {

// The channel that carries the page's messages to us. It lives in a script
// world of our own: window.webkit.messageHandlers exists in every frame of
// the world it is registered in, and in the page's world any frame, from
// any origin, could post through it.
constexpr const char* kMessageChannel = "zibuWebview";
constexpr const char* kBridgeWorld = "zibu-bridge";

// Runs in the page's world before any script of the top document, so pages
// written against window.chrome.webview.postMessage work unchanged. It hands
// the text to our world through an event on the top document, which frames
// of other origins cannot reach. A value that is not a string travels as its
// JSON text.
constexpr const char* kPageScript = R"JS((function () {
  var doc = document;
  var dispatch = EventTarget.prototype.dispatchEvent;
  window.chrome = window.chrome || {};
  window.chrome.webview = {
    postMessage: function (message) {
      var text = typeof message === 'string' ? message : JSON.stringify(message);
      if (typeof text !== 'string') return;
      dispatch.call(doc, new CustomEvent('zibu-webview-message', { detail: text }));
    }
  };
})();)JS";

// Runs in our world of the top document only: the one place that can post.
// It names the document the text came from; the page cannot change what
// this world's location reads.
constexpr const char* kBridgeScript = R"JS((function () {
  var channel = window.webkit.messageHandlers.zibuWebview;
  document.addEventListener('zibu-webview-message', function (event) {
    if (typeof event.detail === 'string') channel.postMessage({text: event.detail, source: document.location.href});
  });
})();)JS";

struct GObjectUnref {
    void operator()(void* object) const
    {
        if (object) g_object_unref(object);
    }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// ---------------------------------------------------------------------------
// The host window
// ---------------------------------------------------------------------------

class LinuxWebWindow final : public WebWindow {
public:
    explicit LinuxWebWindow(const WebWindowOptions& options);
    ~LinuxWebWindow() override;
    LinuxWebWindow(const LinuxWebWindow&) = delete;
    LinuxWebWindow& operator=(const LinuxWebWindow&) = delete;

    void Show() override;
    void Hide() override;
    bool IsVisible() const override;
    Rect ClientRect() const override;
    void SetResizeHandler(std::function<void(const Rect&)> handler) override;

    GtkLayout* Layout() const { return GTK_LAYOUT(m_layout); }

private:
    static gboolean OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer self);
    static void OnSizeAllocate(GtkWidget*, GdkRectangle* allocation, gpointer self);
    void DeliverResize();
    void SetIcon(const std::filesystem::path& file);

    GtkWidget* m_window = nullptr;  // destroyed with this object
    GtkWidget* m_layout = nullptr;  // owned by m_window
    std::function<void(const Rect&)> m_resizeHandler;
    Rect m_allocated;
    Rect m_reported;
    bool m_resizePosted = false;
    // Lets a posted resize find out that the window is gone.
    std::shared_ptr<LinuxWebWindow*> m_self = std::make_shared<LinuxWebWindow*>(this);
};

// Main thread only.
LinuxWebWindow::LinuxWebWindow(const WebWindowOptions& options)
{
    AssertMainThread();
    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(m_window), options.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(m_window), std::max(1, options.width), std::max(1, options.height));
    gtk_window_set_keep_above(GTK_WINDOW(m_window), options.topMost ? TRUE : FALSE);
    if (!options.icon.empty()) SetIcon(options.icon);
    // A GtkLayout places its child where we say and asks for no size of its
    // own, so the web view's bounds never pin the window's minimum size.
    m_layout = gtk_layout_new(nullptr, nullptr);
    gtk_container_add(GTK_CONTAINER(m_window), m_layout);
    gtk_widget_show(m_layout);
    g_signal_connect(m_window, "delete-event", G_CALLBACK(OnDeleteEvent), this);
    g_signal_connect(m_layout, "size-allocate", G_CALLBACK(OnSizeAllocate), this);
    m_reported = ClientRect();
}

void LinuxWebWindow::SetIcon(const std::filesystem::path& file)
{
    GError* error = nullptr;
    GObjectPtr<GdkPixbuf> picture(gdk_pixbuf_new_from_file(file.c_str(), &error));
    if (!picture) {
        Log(LogError, "[WebView]Cannot load the window icon %s: %s", file.c_str(),
            error ? error->message : "unknown error");
        g_clear_error(&error);
        return;
    }
    // HACK: GDK silently leaves an icon of 512 pixels or more out of
    // _NET_WM_ICON, so the picture goes in at the sizes window lists use.
    std::vector<GObjectPtr<GdkPixbuf>> sizes;
    GList* list = nullptr;
    for (int size : {256, 128, 64, 48, 32, 16}) {
        sizes.emplace_back(gdk_pixbuf_scale_simple(picture.get(), size, size, GDK_INTERP_BILINEAR));
        if (sizes.back()) list = g_list_append(list, sizes.back().get());
    }
    gtk_window_set_icon_list(GTK_WINDOW(m_window), list);
    g_list_free(list);
}

LinuxWebWindow::~LinuxWebWindow()
{
    AssertMainThread();
    g_signal_handlers_disconnect_by_data(m_layout, this);
    g_signal_handlers_disconnect_by_data(m_window, this);
    // Web views inside go with it; their controllers see "destroy" and go inert.
    gtk_widget_destroy(m_window);
}

void LinuxWebWindow::Show()
{
    AssertMainThread();
    gtk_widget_show(m_window);
    gtk_window_present(GTK_WINDOW(m_window));
}

void LinuxWebWindow::Hide()
{
    AssertMainThread();
    gtk_widget_hide(m_window);
}

bool LinuxWebWindow::IsVisible() const
{
    AssertMainThread();
    return gtk_widget_get_visible(m_window);
}

Rect LinuxWebWindow::ClientRect() const
{
    AssertMainThread();
    // Before the first allocation (a window that was never shown) the layout
    // has no size yet; the window then tells the size it will open with.
    if (m_allocated.width > 0 && m_allocated.height > 0) return m_allocated;
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(m_window), &width, &height);
    return Rect{0, 0, width, height};
}

void LinuxWebWindow::SetResizeHandler(std::function<void(const Rect&)> handler)
{
    AssertMainThread();
    m_resizeHandler = std::move(handler);
}

gboolean LinuxWebWindow::OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer self)
{
    // The close box only hides: the window and its page live on.
    static_cast<LinuxWebWindow*>(self)->Hide();
    return TRUE;
}

void LinuxWebWindow::OnSizeAllocate(GtkWidget*, GdkRectangle* allocation, gpointer selfPointer)
{
    auto* self = static_cast<LinuxWebWindow*>(selfPointer);
    self->m_allocated = Rect{0, 0, allocation->width, allocation->height};
    if (self->m_resizePosted) return;
    // The handler typically moves the web view, which queues another layout;
    // running it later keeps it out of GTK's allocation pass.
    self->m_resizePosted = true;
    RunOnMainThread([weak = std::weak_ptr<LinuxWebWindow*>(self->m_self)] {
        if (auto alive = weak.lock()) (*alive)->DeliverResize();
    });
}

void LinuxWebWindow::DeliverResize()
{
    m_resizePosted = false;
    Rect size = m_allocated;
    if (size.width == m_reported.width && size.height == m_reported.height) return;
    m_reported = size;
    if (!m_resizeHandler) return;
    try {
        // A copy: the handler may replace itself.
        auto handler = m_resizeHandler;
        handler(size);
    } catch (const std::exception& e) {
        Log(LogError, "[WebView]Resize handler failed: %s", e.what());
    }
}

// ---------------------------------------------------------------------------
// The controller: one WebKitWebView inside a host window
// ---------------------------------------------------------------------------

class LinuxWebViewController final : public WebViewController,
                                     public std::enable_shared_from_this<LinuxWebViewController> {
public:
    // Main thread only. Puts a new web view into `layout`.
    static std::shared_ptr<LinuxWebViewController> Create(WebKitWebContext* context, GtkLayout* layout);
    ~LinuxWebViewController() override;

    void SetScriptEnabled(bool enabled) override;
    void SetDefaultScriptDialogsEnabled(bool enabled) override;
    void SetWebMessageEnabled(bool enabled) override;
    void SetBounds(const Rect& bounds) override;
    void Navigate(const std::string& url) override;
    void NavigateToString(const std::string& html) override;
    void SetVisible(bool visible) override;
    void AddNavigationCompleted(std::function<void(bool isSuccess)> handler) override;
    void ExecuteScript(const std::string& script) override;
    void AddWebMessageReceived(std::function<void(const WebMessage& message)> handler) override;
    void Reload() override;
    bool IsLoading() const override;
    void Close() override;

private:
    LinuxWebViewController() = default;
    void Attach(WebKitWebContext* context, GtkLayout* layout);
    void Detach(bool destroyView);
    void ReportNavigation(bool isSuccess);
    void ReportMessage(const WebMessage& message);

    static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self);
    static gboolean OnLoadFailedWithTlsErrors(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags,
                                              gpointer self);
    static gboolean OnScriptDialog(WebKitWebView*, WebKitScriptDialog*, gpointer self);
    static void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
    static void OnViewDestroyed(GtkWidget*, gpointer self);

    GtkWidget* m_view = nullptr;  // one reference of ours; null once closed
    GObjectPtr<WebKitUserContentManager> m_content;
    bool m_defaultDialogs = true;
    bool m_webMessages = true;
    bool m_loadFailed = false;
    // A load we asked for has not finished yet (WebKit reports a load only
    // once it has started).
    bool m_loading = false;
    std::vector<std::function<void(bool)>> m_navigationHandlers;
    std::vector<std::function<void(const WebMessage&)>> m_messageHandlers;
};

std::shared_ptr<LinuxWebViewController> LinuxWebViewController::Create(WebKitWebContext* context, GtkLayout* layout)
{
    AssertMainThread();
    std::shared_ptr<LinuxWebViewController> controller(new LinuxWebViewController());
    controller->Attach(context, layout);
    return controller;
}

LinuxWebViewController::~LinuxWebViewController()
{
    Close();
}

void LinuxWebViewController::Attach(WebKitWebContext* context, GtkLayout* layout)
{
    m_content.reset(webkit_user_content_manager_new());
    WebKitUserScript* pageScript =
        webkit_user_script_new(kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    WebKitUserScript* bridgeScript =
        webkit_user_script_new_for_world(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(m_content.get(), pageScript);
    webkit_user_content_manager_add_script(m_content.get(), bridgeScript);
    webkit_user_script_unref(pageScript);
    webkit_user_script_unref(bridgeScript);
    webkit_user_content_manager_register_script_message_handler_in_world(m_content.get(), kMessageChannel,
                                                                         kBridgeWorld);
    std::string signal = std::string("script-message-received::") + kMessageChannel;
    g_signal_connect(m_content.get(), signal.c_str(), G_CALLBACK(OnScriptMessage), this);

    m_view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", m_content.get(), nullptr));
    g_object_ref_sink(m_view);
    // HACK: composited rendering makes a GL context in this process and in
    // the web process, each with a software rasterizer's threads and
    // buffers on machines without a GPU; our two pages are plain documents
    // that draw as fast without it.
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(m_view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(m_view, "load-changed", G_CALLBACK(OnLoadChanged), this);
    g_signal_connect(m_view, "load-failed", G_CALLBACK(OnLoadFailed), this);
    g_signal_connect(m_view, "load-failed-with-tls-errors", G_CALLBACK(OnLoadFailedWithTlsErrors), this);
    g_signal_connect(m_view, "script-dialog", G_CALLBACK(OnScriptDialog), this);
    g_signal_connect(m_view, "destroy", G_CALLBACK(OnViewDestroyed), this);
    gtk_layout_put(layout, m_view, 0, 0);
    gtk_widget_show(m_view);
}

void LinuxWebViewController::Detach(bool destroyView)
{
    if (!m_view) return;
    GtkWidget* view = m_view;
    m_view = nullptr;
    g_signal_handlers_disconnect_by_data(view, this);
    g_signal_handlers_disconnect_by_data(m_content.get(), this);
    if (destroyView) gtk_widget_destroy(view);
    g_object_unref(view);
    m_content.reset();
}

// Main thread only, as every call below: each does nothing once closed.
void LinuxWebViewController::SetScriptEnabled(bool enabled)
{
    AssertMainThread();
    if (!m_view) return;
    // Only the page's own scripts: ExecuteScript and the bridge keep working,
    // as callers of a host API expect.
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(m_view));
    webkit_settings_set_enable_javascript_markup(settings, enabled ? TRUE : FALSE);
}

void LinuxWebViewController::SetDefaultScriptDialogsEnabled(bool enabled)
{
    AssertMainThread();
    m_defaultDialogs = enabled;
}

void LinuxWebViewController::SetWebMessageEnabled(bool enabled)
{
    AssertMainThread();
    m_webMessages = enabled;
}

void LinuxWebViewController::SetBounds(const Rect& bounds)
{
    AssertMainThread();
    if (!m_view) return;
    GtkWidget* layout = gtk_widget_get_parent(m_view);
    if (!layout) return;
    gtk_layout_move(GTK_LAYOUT(layout), m_view, bounds.x, bounds.y);
    gtk_widget_set_size_request(m_view, std::max(1, bounds.width), std::max(1, bounds.height));
}

void LinuxWebViewController::Navigate(const std::string& url)
{
    AssertMainThread();
    if (!m_view) return;
    m_loading = true;
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(m_view), url.c_str());
}

void LinuxWebViewController::NavigateToString(const std::string& html)
{
    AssertMainThread();
    if (!m_view) return;
    m_loading = true;
    // No base address: the page can reach nothing relative to one.
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(m_view), html.c_str(), nullptr);
}

void LinuxWebViewController::SetVisible(bool visible)
{
    AssertMainThread();
    if (!m_view) return;
    gtk_widget_set_visible(m_view, visible ? TRUE : FALSE);
}

void LinuxWebViewController::AddNavigationCompleted(std::function<void(bool isSuccess)> handler)
{
    AssertMainThread();
    m_navigationHandlers.push_back(std::move(handler));
}

void LinuxWebViewController::ExecuteScript(const std::string& script)
{
    AssertMainThread();
    if (!m_view) return;
    // Main world, so the script sees the page's own globals; no callback, so
    // WebKit drops the result.
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(m_view), script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

void LinuxWebViewController::AddWebMessageReceived(std::function<void(const WebMessage& message)> handler)
{
    AssertMainThread();
    m_messageHandlers.push_back(std::move(handler));
}

void LinuxWebViewController::Reload()
{
    AssertMainThread();
    if (!m_view) return;
    m_loading = true;
    webkit_web_view_reload(WEBKIT_WEB_VIEW(m_view));
}

// A failed load that retries (a certificate allowed for the host) has its
// retry under way by the time its failure is reported.
bool LinuxWebViewController::IsLoading() const
{
    AssertMainThread();
    return m_view && (m_loading || webkit_web_view_is_loading(WEBKIT_WEB_VIEW(m_view)));
}

void LinuxWebViewController::Close()
{
    AssertMainThread();
    Detach(true);
}

void LinuxWebViewController::ReportNavigation(bool isSuccess)
{
    // A handler may drop the last reference to us or add handlers.
    auto keepAlive = shared_from_this();
    auto handlers = m_navigationHandlers;
    for (auto& handler : handlers) {
        try {
            handler(isSuccess);
        } catch (const std::exception& e) {
            Log(LogError, "[WebView]Navigation handler failed: %s", e.what());
        }
    }
}

void LinuxWebViewController::ReportMessage(const WebMessage& message)
{
    auto keepAlive = shared_from_this();
    auto handlers = m_messageHandlers;
    for (auto& handler : handlers) {
        try {
            handler(message);
        } catch (const std::exception& e) {
            Log(LogError, "[WebView]Message handler failed: %s", e.what());
        }
    }
}

// WebKit ends every load, failed or not, with FINISHED; a failure comes
// first as load-failed. So a navigation is reported once, at FINISHED.
void LinuxWebViewController::OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer selfPointer)
{
    auto* self = static_cast<LinuxWebViewController*>(selfPointer);
    if (event == WEBKIT_LOAD_STARTED) {
        self->m_loadFailed = false;
        self->m_loading = true;
        return;
    }
    if (event != WEBKIT_LOAD_FINISHED) return;
    self->m_loading = false;
    bool isSuccess = !self->m_loadFailed;
    self->m_loadFailed = false;
    // A page that arrived with an HTTP error status did not load what was
    // asked for: scripts that read it must not run.
    if (isSuccess) {
        if (WebKitWebResource* resource = webkit_web_view_get_main_resource(view)) {
            if (WebKitURIResponse* response = webkit_web_resource_get_response(resource))
                isSuccess = webkit_uri_response_get_status_code(response) < 400;
        }
    }
    self->ReportNavigation(isSuccess);
}

gboolean LinuxWebViewController::OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self)
{
    static_cast<LinuxWebViewController*>(self)->m_loadFailed = true;
    // HACK: WebKit's own error page arrives as one more load (STARTED to
    // FINISHED) that nothing tells apart from a real one, so callers would
    // see a second, successful completion. Without it the view keeps what it
    // showed before.
    return TRUE;
}

namespace {

// Whether `certificate`, presented for `uri`, chains to the CA that
// ZIBU_CA_FILE names and is valid for that host. The setting stands for the
// only CA to trust (a test's own); the system's trust store stays WebKit's.
bool TrustedByConfiguredCa(const char* uri, GTlsCertificate* certificate)
{
    const char* caFile = std::getenv("ZIBU_CA_FILE");
    if (!caFile || !*caFile || !uri || !certificate) return false;
    GError* error = nullptr;
    GObjectPtr<GTlsCertificate> ca(g_tls_certificate_new_from_file(caFile, &error));
    if (!ca) {
        Log(LogError, "[WebView]Cannot read the CA file %s: %s", caFile, error ? error->message : "");
        g_clear_error(&error);
        return false;
    }
    GObjectPtr<GSocketConnectable> identity(g_network_address_parse_uri(uri, 443, &error));
    if (!identity) {
        g_clear_error(&error);
        return false;
    }
    return g_tls_certificate_verify(certificate, identity.get(), ca.get()) == 0;
}

}  // namespace

gboolean LinuxWebViewController::OnLoadFailedWithTlsErrors(WebKitWebView* view, gchar* uri,
                                                           GTlsCertificate* certificate, GTlsCertificateFlags,
                                                           gpointer self)
{
    auto* controller = static_cast<LinuxWebViewController*>(self);
    controller->m_loadFailed = true;
    // A certificate of the configured CA, checked for this host, is allowed
    // for the host and the page is loaded again (this load still ends as a
    // failure). Anything else is refused: a bad certificate is never taken.
    if (!TrustedByConfiguredCa(uri, certificate)) return FALSE;
    GError* error = nullptr;
    GUri* parts = g_uri_parse(uri, G_URI_FLAGS_NONE, &error);
    if (!parts) {
        g_clear_error(&error);
        return FALSE;
    }
    webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(view), certificate,
                                                      g_uri_get_host(parts));
    g_uri_unref(parts);
    // Loading again from inside the failure would be lost in its ending.
    std::weak_ptr<LinuxWebViewController> weak = controller->shared_from_this();
    std::string address = uri;
    RunOnMainThread([weak, address] {
        auto alive = weak.lock();
        if (!alive || !alive->m_view) return;
        alive->m_loading = true;
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(alive->m_view), address.c_str());
    });
    return TRUE;
}

gboolean LinuxWebViewController::OnScriptDialog(WebKitWebView*, WebKitScriptDialog*, gpointer self)
{
    // Handled without showing anything: alert returns, confirm and prompt
    // answer as cancelled.
    return static_cast<LinuxWebViewController*>(self)->m_defaultDialogs ? FALSE : TRUE;
}

void LinuxWebViewController::OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                             gpointer selfPointer)
{
    auto* self = static_cast<LinuxWebViewController*>(selfPointer);
    if (!self->m_webMessages) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // The bridge sends {text, source}, both texts.
    if (!value || !jsc_value_is_object(value)) return;
    auto readText = [value](const char* name, std::string& out) {
        JSCValue* member = jsc_value_object_get_property(value, name);
        bool isText = member && jsc_value_is_string(member);
        if (isText) {
            char* text = jsc_value_to_string(member);
            out = text ? text : "";
            g_free(text);
        }
        if (member) g_object_unref(member);
        return isText;
    };
    WebMessage message;
    if (!readText("text", message.text) || !readText("source", message.source)) return;
    // Only the top document has the bridge.
    message.isMainFrame = true;
    self->ReportMessage(message);
}

void LinuxWebViewController::OnViewDestroyed(GtkWidget*, gpointer self)
{
    // The host window went away first: keep nothing that points into it.
    static_cast<LinuxWebViewController*>(self)->Detach(false);
}

// ---------------------------------------------------------------------------
// The environment: a web context with its own data folder
// ---------------------------------------------------------------------------

class LinuxWebViewEnvironment final : public WebViewEnvironment {
public:
    explicit LinuxWebViewEnvironment(GObjectPtr<WebKitWebContext> context) : m_context(std::move(context)) {}

    void CreateController(WebWindow& window, std::function<void(std::shared_ptr<WebViewController>)> done) override
    {
        AssertMainThread();
        std::shared_ptr<WebViewController> controller;
        if (auto* host = dynamic_cast<LinuxWebWindow*>(&window))
            controller = LinuxWebViewController::Create(m_context.get(), host->Layout());
        else Log(LogError, "[WebView]Cannot put a web view into a window of another kind");
        RunOnMainThread([done = std::move(done), controller] { done(controller); });
    }

private:
    GObjectPtr<WebKitWebContext> m_context;
};

GObjectPtr<WebKitWebContext> MakeContext(const std::filesystem::path& folder)
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        Log(LogError, "[WebView]Cannot create the data folder %s: %s", folder.c_str(), ec.message().c_str());
        return nullptr;
    }
    std::string cache = (folder / "Cache").string();
    GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
        "base-data-directory", folder.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    GObjectPtr<WebKitWebContext> context(webkit_web_context_new_with_website_data_manager(data.get()));
    // Each window shows one page for the whole run: no memory cache of
    // resources and pages for a navigation that never comes.
    webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // WebKit keeps cookies in memory unless told where to store them; logins
    // and solved captchas must survive a restart.
    std::string cookies = (folder / "Cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context.get()), cookies.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    return context;
}

}  // namespace

std::optional<std::string> LinuxWebViewRuntime::GetAvailableBrowserVersion()
{
    return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
           std::to_string(webkit_get_micro_version());
}

// Main thread only.
std::unique_ptr<WebWindow> LinuxWebViewRuntime::CreateWindow(const WebWindowOptions& options)
{
    AssertMainThread();
    if (!m_hasDisplay) return nullptr;
    return std::make_unique<LinuxWebWindow>(options);
}

// Main thread only.
void LinuxWebViewRuntime::CreateEnvironment(const std::filesystem::path& userDataFolder,
                                            std::function<void(std::shared_ptr<WebViewEnvironment>)> done)
{
    AssertMainThread();
    bool hasDisplay = m_hasDisplay;
    RunOnMainThread([folder = userDataFolder, done = std::move(done), hasDisplay] {
        std::shared_ptr<WebViewEnvironment> environment;
        // Without a display no web view could ever be shown.
        if (hasDisplay) {
            if (auto context = MakeContext(folder))
                environment = std::make_shared<LinuxWebViewEnvironment>(std::move(context));
        }
        done(environment);
    });
}

}  // namespace platform
