/*
 * Shows routes as a stack of full-size frames, with the home page at index 0, which cannot be
 * popped, removed or replaced. Pushing or replacing installs a route and then waits until that
 * route is destroyed, which wakes the waiter; the result travels in storage shared with it.
 * Removal stores the result, tells the observers, moves the focus, restacks, and only then
 * destroys the route. Overlay entries are raised after the routes on each restack, so they stay in
 * front.
 */
#include "vantlo/ui/root_navigator.h"

#include <algorithm>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>

#include "vantlo/state/shared_completion.h"
#include "vantlo/ui/tips/tip_overlay.h"

namespace vantlo {

// The widget that holds one route's content: filling for pages, over a barrier for dialogs.
class RouteFrame : public QWidget {
public:
    RouteFrame(Route& route, QWidget* parent) : QWidget(parent), route_(route) {
        if (route.kind() == Route::Kind::page) {
            setAutoFillBackground(false);
        }
    }

    void layoutContent() {
        QWidget* content = route_.content();
        if (content == nullptr) {
            return;
        }
        switch (route_.kind()) {
            case Route::Kind::page:
                content->setGeometry(rect());
                break;
            case Route::Kind::dialog: {
                const int inset = int(route_.dialogInset_);
                const int maxW = std::max(0, width() - 2 * inset);
                const int maxH = std::max(0, height() - 2 * inset);
                const int w = std::min(int(route_.dialogWidth_), maxW);
                // The width is fixed before the height is asked for, as wrapped text can change
                // its height. With a frame 800 wide, an inset of 24 and a dialog width of 420, the
                // content sits at x = 190; in a frame 400 wide it shrinks to 352 at x = 24.
                content->setFixedWidth(w);
                const int h = std::min(std::max(content->sizeHint().height(), content->minimumHeight()), maxH);
                content->setGeometry((width() - w) / 2, (height() - h) / 2, w, h);
                break;
            }
            case Route::Kind::popup: {
                const QSize s = content->sizeHint();
                QPoint at = route_.anchor_;
                // Shifts the popup back inside the frame: 200 wide at x = 700 in a frame of 800
                // moves to 600. The inner max keeps the upper bound from going below zero, so an
                // oversized popup starts at 0.
                at.setX(std::clamp(at.x(), 0, std::max(0, width() - s.width())));
                at.setY(std::clamp(at.y(), 0, std::max(0, height() - s.height())));
                content->setGeometry(QRect(at, s));
                break;
            }
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (const auto barrier = route_.barrierColor()) {
            QPainter p(this);
            p.fillRect(rect(), *barrier);
        }
    }
    void resizeEvent(QResizeEvent*) override { layoutContent(); }
    void mousePressEvent(QMouseEvent* event) override {
        // Only clicks on the barrier itself reach here: the content takes its own.
        if (route_.kind() != Route::Kind::page && route_.barrierDismissible() && route_.navigator() != nullptr) {
            // This can destroy the route, so route_ must not be read afterwards. The frame
            // outlives the handler because its deletion is deferred.
            route_.navigator()->removeRoute(&route_);
            event->accept();
            return;
        }
        QWidget::mousePressEvent(event);
    }

private:
    Route& route_;
};

// The completion and the result are shared, so a waiting push can still use them once the route is
// gone.
Route::Route(Kind kind, QWidget* content) : kind_(kind), content_(content) {
    popped_ = SharedCompletion::pending();
    result_ = std::make_shared<std::any>();
}

// Completing wakes whoever waits on the route, so the result must be stored before this runs. A
// frame already handed to deleteLater has been set to null here, which makes the delete a no-op.
Route::~Route() {
    popped_->complete();
    delete frame_;  // and the content with it
}

std::unique_ptr<Route> Route::page(QWidget* content) { return std::make_unique<Route>(Kind::page, content); }

std::unique_ptr<Route> Route::dialog(QWidget* content, QColor barrier, double width, double inset,
                                     bool barrierDismissible) {
    auto route = std::make_unique<Route>(Kind::dialog, content);
    route->barrier_ = barrier;
    route->dialogWidth_ = width;
    route->dialogInset_ = inset;
    route->barrierDismissible_ = barrierDismissible;
    return route;
}

std::unique_ptr<Route> Route::popup(QWidget* content, QPoint anchor) {
    auto route = std::make_unique<Route>(Kind::popup, content);
    route->anchor_ = anchor;
    return route;
}

void OverlayLayer::insert(QWidget* entry, Placer placer) {
    entry->setParent(host_);
    entries_.push_back(Entry{entry, std::move(placer)});
    // An entry without a placer keeps the geometry it came with, here and on later relayouts.
    if (entries_.back().placer) {
        entry->setGeometry(entries_.back().placer(host_->size()));
    }
    entry->show();
    entry->raise();
}

void OverlayLayer::remove(QWidget* entry) {
    // Also drops entries whose widgets were destroyed elsewhere. The entry leaves the list before
    // its widget is deleted.
    std::erase_if(entries_, [entry](const Entry& e) { return e.widget == entry || e.widget.isNull(); });
    delete entry;
}

bool OverlayLayer::contains(const QWidget* entry) const {
    return std::ranges::any_of(entries_, [entry](const Entry& e) { return e.widget == entry; });
}

void OverlayLayer::relayout() {
    for (const Entry& e : entries_) {
        if (e.widget && e.placer) {
            e.widget->setGeometry(e.placer(host_->size()));
        }
    }
}

void OverlayLayer::raiseAll() {
    for (const Entry& e : entries_) {
        if (e.widget) {
            e.widget->raise();
        }
    }
}

RootNavigator::RootNavigator(QWidget* home, QWidget* parent) : QWidget(parent), overlay_(this) {
    // Tips shown by any screen float over the navigator, above its routes.
    setProperty(overlayLayerProperty, true);
    // The home page goes in directly, without a push, so no observer hears of it and nothing waits
    // on it.
    install(Route::page(home), 0);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, [this] { pop(); });
}

RootNavigator::~RootNavigator() {
    // Observers are not told of routes that go with the navigator.
    observers_.clear();
    // Routes go from the top down while the navigator still exists, and each one completes its
    // waiter on the way.
    while (!routes_.empty()) {
        routes_.pop_back();
    }
}

void RootNavigator::addObserver(NavigatorObserver* observer) { observers_.push_back(observer); }

void RootNavigator::removeObserver(NavigatorObserver* observer) { std::erase(observers_, observer); }

Route* RootNavigator::install(std::unique_ptr<Route> route, std::size_t at) {
    Route* r = route.get();
    r->navigator_ = this;
    auto* frame = new RouteFrame(*r, this);
    r->frame_ = frame;
    if (r->content_) {
        r->content_->setParent(frame);
        r->content_->show();
    }
    frame->setGeometry(rect());
    frame->layoutContent();
    routes_.insert(routes_.begin() + std::ptrdiff_t(at), std::move(route));
    restack();
    frame->show();
    // Only a route placed on top takes the focus. Replacing index 1 of three leaves it with the
    // top route.
    if (r->content_ && at + 1 == routes_.size()) {
        r->content_->setFocus();
    }
    return r;
}

// Raising from bottom to top leaves the last route in front, so the widget order matches routes_.
void RootNavigator::restack() {
    for (const auto& route : routes_) {
        route->frame_->raise();
    }
    overlay_.raiseAll();
    Q_EMIT stackChanged();
}

Route* RootNavigator::below(std::size_t index) const { return index == 0 ? nullptr : routes_[index - 1].get(); }

QCoro::Task<std::any> RootNavigator::push(std::unique_ptr<Route> route) {
    // Both are copied before the route is moved away, since by the end of the wait the route no
    // longer exists.
    auto popped = route->popped_;
    auto result = route->result_;
    Route* r = install(std::move(route), routes_.size());
    Route* previous = below(routes_.size() - 1);
    // A copy of the list is walked, so an observer may add or remove observers while it is being
    // told.
    for (NavigatorObserver* o : std::vector(observers_)) {
        o->didPush(*r, previous);
    }
    co_await popped->wait();
    co_return *result;
}

// Takes the route off the stack and stores its result, but tells no observer and leaves the frame
// alive; the caller does the rest.
std::unique_ptr<Route> RootNavigator::takeAt(std::size_t index, std::any result) {
    std::unique_ptr<Route> route = std::move(routes_[index]);
    routes_.erase(routes_.begin() + std::ptrdiff_t(index));
    *route->result_ = std::move(result);
    route->frame_->hide();
    return route;
}

bool RootNavigator::allowsPop(Route& route) const {
    // A copy: the guard may replace itself.
    const std::function<bool()> guard = route.popGuard_;
    return !guard || guard();
}

// Compares addresses without reading through the pointer, so it can be asked about a route that a
// guard may have destroyed.
std::optional<std::size_t> RootNavigator::indexOf(const Route* route) const {
    const auto it = std::ranges::find_if(routes_, [route](const auto& r) { return r.get() == route; });
    if (it == routes_.end()) {
        return std::nullopt;
    }
    return std::size_t(it - routes_.begin());
}

bool RootNavigator::pop(std::any result) {
    if (!canPop()) {
        return false;
    }
    Route* top = routes_.back().get();
    // The guard runs code of its own: the route must still be there, and not the home page.
    if (!allowsPop(*top) || indexOf(top).value_or(0) == 0) {
        return false;
    }
    // The index is looked up again because the guard may have pushed or removed routes. If the
    // route is no longer on top, it is taken out from the middle.
    takeOut(*indexOf(top), std::move(result));
    return true;
}

void RootNavigator::takeOut(std::size_t index, std::any result) {
    // Worked out before the stack shrinks. Entries below the index do not move, so the one beneath
    // is still found at index - 1 afterwards.
    const bool wasTop = index + 1 == routes_.size();
    std::unique_ptr<Route> route = takeAt(index, std::move(result));
    Route* previous = below(index);
    for (NavigatorObserver* o : std::vector(observers_)) {
        if (wasTop) {
            o->didPop(*route, previous);
        } else {
            o->didRemove(*route, previous);
        }
    }
    if (wasTop && previous != nullptr && previous->content_) {
        previous->content_->setFocus();
    }
    restack();
    // The frame goes later: pop may be called from inside the route's own widgets.
    route->frame_->deleteLater();
    // Detaches the frame, so that destroying the route on the next line does not delete it at
    // once.
    route->frame_ = nullptr;
    route.reset();
}

bool RootNavigator::popRouteOf(const QWidget* content, std::any result) {
    // Counts down and stops before the home page: with three routes it visits 2, then 1. The
    // topmost route holding the widget wins.
    for (std::size_t i = routes_.size(); i-- > 1;) {
        Route& r = *routes_[i];
        if (r.content_ && (r.content_ == content || r.content_->isAncestorOf(content))) {
            *r.result_ = std::move(result);
            return removeRoute(&r);
        }
    }
    return false;
}

bool RootNavigator::removeRoute(Route* target) {
    const auto index = indexOf(target);
    if (!index || *index == 0) {
        return false;
    }
    if (!allowsPop(*target)) {
        return false;
    }
    // The guard may have changed the stack, so the route is looked up again before it is taken
    // out.
    const auto now = indexOf(target);
    if (!now || *now == 0) {
        return false;
    }
    // Passes on a result stored beforehand, as popRouteOf does; after a click on the barrier it is
    // empty.
    takeOut(*now, std::move(*target->result_));
    return true;
}

QCoro::Task<std::any> RootNavigator::replace(Route* old, std::unique_ptr<Route> next) {
    auto popped = next->popped_;
    auto result = next->result_;
    const auto it = std::ranges::find_if(routes_, [old](const auto& r) { return r.get() == old; });
    // With nothing replaceable, because the old route is missing or is the home page, the new one
    // is pushed on top instead.
    if (it == routes_.end() || it == routes_.begin()) {
        co_return co_await push(std::move(next));
    }
    const auto index = std::size_t(it - routes_.begin());
    // No guard is asked here, and whoever waits on the old route gets an empty result.
    std::unique_ptr<Route> gone = takeAt(index, {});
    // The new route takes the same index, so routes above it stay above.
    Route* r = install(std::move(next), index);
    for (NavigatorObserver* o : std::vector(observers_)) {
        o->didReplace(r, gone.get());
    }
    gone->frame_->deleteLater();
    gone->frame_ = nullptr;
    gone.reset();
    co_await popped->wait();
    co_return *result;
}

void RootNavigator::resizeEvent(QResizeEvent*) {
    for (const auto& route : routes_) {
        // A changed size makes each frame lay out its own content again through its resize event.
        route->frame_->setGeometry(rect());
    }
    overlay_.relayout();
}

}  // namespace vantlo
