#pragma once

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

namespace vantlo {

class RootNavigator;
class SharedCompletion;

// One screen on the navigator's stack: a page filling it, a dialog over a barrier, or a
// pop-up (menu, drop-down) that has no barrier colour and dismisses on a click outside.
class Route {
public:
    enum class Kind { page, dialog, popup };

    Route(Kind kind, QWidget* content);
    virtual ~Route();
    Route(const Route&) = delete;
    Route& operator=(const Route&) = delete;

    static std::unique_ptr<Route> page(QWidget* content);
    // A dialog centred with `inset` from the navigator's edges and at most `width` wide.
    static std::unique_ptr<Route> dialog(QWidget* content, QColor barrier, double width, double inset = 24,
                                         bool barrierDismissible = true);
    // A pop-up placed at `anchor` (navigator coordinates).
    static std::unique_ptr<Route> popup(QWidget* content, QPoint anchor);

    Kind kind() const { return kind_; }
    // Dialogs have one; pages and pop-ups do not.
    std::optional<QColor> barrierColor() const { return barrier_; }
    bool barrierDismissible() const { return barrierDismissible_; }
    QWidget* content() const { return content_; }
    QWidget* frame() const { return frame_; }
    RootNavigator* navigator() const { return navigator_; }

    // Asked before every pop or removal of this route, whatever asked for it (Escape, a
    // barrier click, a page's own button); false refuses it. A page that must do something
    // first (save) starts that from here and pops itself once it may.
    void setPopGuard(std::function<bool()> guard) { popGuard_ = std::move(guard); }
    bool hasPopGuard() const { return static_cast<bool>(popGuard_); }

private:
    friend class RootNavigator;
    friend class RouteFrame;

    Kind kind_;
    QPointer<QWidget> content_;
    QWidget* frame_ = nullptr;
    RootNavigator* navigator_ = nullptr;
    std::optional<QColor> barrier_;
    bool barrierDismissible_ = true;
    double dialogWidth_ = 520;
    double dialogInset_ = 24;
    QPoint anchor_;
    std::shared_ptr<SharedCompletion> popped_;
    std::shared_ptr<std::any> result_;
    std::function<bool()> popGuard_;
};

// Told of every change of the stack, after it happened.
class NavigatorObserver {
public:
    virtual ~NavigatorObserver() = default;
    virtual void didPush(Route& /*route*/, Route* /*previous*/) {}
    virtual void didPop(Route& /*route*/, Route* /*previous*/) {}
    virtual void didRemove(Route& /*route*/, Route* /*previous*/) {}
    virtual void didReplace(Route* /*newRoute*/, Route* /*oldRoute*/) {}
};

// Widgets that float above every route: alerts, tips, callouts. Each entry is placed by
// its own function whenever the navigator's size changes.
class OverlayLayer {
public:
    using Placer = std::function<QRect(QSize hostSize)>;

    explicit OverlayLayer(QWidget* host) : host_(host) {}

    // Takes the widget; it stays above everything inserted before it.
    void insert(QWidget* entry, Placer placer);
    void remove(QWidget* entry);
    bool contains(const QWidget* entry) const;
    std::size_t size() const { return entries_.size(); }

    void relayout();
    void raiseAll();

private:
    struct Entry {
        QPointer<QWidget> widget;
        Placer placer;
    };
    QWidget* host_;
    std::vector<Entry> entries_;
};

// The root navigator: a stack of routes with observers, and an overlay layer above them.
class RootNavigator : public QWidget {
    Q_OBJECT
public:
    explicit RootNavigator(QWidget* home, QWidget* parent = nullptr);
    ~RootNavigator() override;

    OverlayLayer& overlay() { return overlay_; }
    void addObserver(NavigatorObserver* observer);
    void removeObserver(NavigatorObserver* observer);

    // Shows the route; completes with the value it is popped with (empty when none).
    QCoro::Task<std::any> push(std::unique_ptr<Route> route);
    // Pops the top route unless it is the home page or its pop guard refuses; false when
    // nothing was popped.
    bool pop(std::any result = {});
    // Pops the route that shows `content` (or holds it), wherever it sits.
    bool popRouteOf(const QWidget* content, std::any result = {});
    // Takes the route off the stack wherever it sits, unless its guard refuses.
    bool removeRoute(Route* route);
    // Puts `next` in the place of `old`; old's awaiter completes with no value.
    QCoro::Task<std::any> replace(Route* old, std::unique_ptr<Route> next);

    bool canPop() const { return routes_.size() > 1; }
    std::size_t depth() const { return routes_.size(); }
    Route* top() const { return routes_.back().get(); }
    const std::vector<std::unique_ptr<Route>>& routes() const { return routes_; }

Q_SIGNALS:
    void stackChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    Route* install(std::unique_ptr<Route> route, std::size_t at);
    std::unique_ptr<Route> takeAt(std::size_t index, std::any result);
    void layoutRoute(Route& route);
    Route* below(std::size_t index) const;
    bool allowsPop(Route& route) const;
    std::optional<std::size_t> indexOf(const Route* route) const;
    // Takes the route at `index` off the stack (no guard asked) and tells the observers.
    void takeOut(std::size_t index, std::any result);
    void restack();

    std::vector<std::unique_ptr<Route>> routes_;
    std::vector<NavigatorObserver*> observers_;
    OverlayLayer overlay_;
};

// The root navigator of the running application, reachable from code outside the view tree.
class NavigatorKey {
public:
    RootNavigator* currentState() const { return navigator_; }
    void attach(RootNavigator* navigator) { navigator_ = navigator; }

private:
    QPointer<RootNavigator> navigator_;
};

inline NavigatorKey rootNavigatorKey;

}  // namespace vantlo
