// A StatusNotifier watcher (the tray host's side of the indicator protocol)
// on its own thread and bus connection, plus the calls a tray host makes on
// a registered item: read its menu, click a row, middle-click the icon.
// Every call may block on the item, whose answers need the program's main
// context pumped: call them off the thread that pumps it.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace testenv {

class StatusNotifierWatcher {
public:
    struct Options {
        // Registrations left unanswered before the watcher answers one, as
        // a host that missed an item would.
        int ignoreRegistrations = 0;
    };
    struct Item {
        std::string busName;
        std::string path;
    };
    struct MenuRow {
        int id = 0;
        std::string label;
        bool visible = true;
        bool enabled = true;
        bool separator = false;
    };

    // Owns org.kde.StatusNotifierWatcher on the bus at `address`; null with
    // the reason in `error`.
    static std::unique_ptr<StatusNotifierWatcher> Start(const std::string& address, Options options,
                                                        std::string& error);
    ~StatusNotifierWatcher();

    // Any thread.
    std::vector<Item> Items() const;
    // The registrations left unanswered, in order.
    std::vector<Item> IgnoredItems() const;
    int RegistrationCalls() const;

    // The item's menu, top level, in order; empty when it cannot be read.
    std::vector<MenuRow> Menu(const Item& item);
    // Clicks the row labelled `label`. False when there is none or the call failed.
    bool Click(const Item& item, const std::string& label);
    // The middle click on the icon.
    bool SecondaryActivate(const Item& item);
    // The item's "Status" ("Active", "Passive", ...); empty when it cannot be read.
    std::string Status(const Item& item);

private:
    struct Impl;
    explicit StatusNotifierWatcher(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace testenv
