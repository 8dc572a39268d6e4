/*
 * Lets the user put a device mockup around a recording and pick its frame and colour. The
 * constructor builds the controls hidden, then starts a coroutine that loads the catalogue and
 * passes it to showCatalog, which reveals them. Control handlers don't update the widgets
 * themselves: they edit the project's window frame through mutateFrame, or set the
 * Flexible/Perfect notifier. The watcher and the listener then run refresh, which copies the
 * current state back into the controls and does nothing while there is no catalogue.
 */
#include "vantlo/ui/widgets/inspector/tabs/device_tab.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "quorvane_engine/rendering/device_frame_matcher.h"
#include "quorvane_engine/services/standard_device_frame_catalog.h"
#include "quorvane_engine/state/editor_project_controller.h"
#include "vantlo/state/unawaited.h"
#include "vantlo/ui/screens/editor/editor_data_providers.h"
#include "vantlo/ui/widgets/inspector/inspector_controls.h"
#include "vantlo/ui/widgets/inspector/inspector_flow_layout.h"
#include "vantlo/ui/widgets/inspector/inspector_pages.h"
#include "vantlo/ui/widgets/inspector/inspector_panel.h"
#include "vantlo/ui/widgets/inspector/inspector_style.h"
#include "vantlo/ui/widgets/inspector/tabs/tab_scroll_column.h"

namespace vantlo {

using namespace inspector;
using quorvane::DeviceFrameCatalog;
using quorvane::DeviceFrameEntry;
using quorvane::WindowFrame;

// The order matters: build() reads the notifier's state for the matching chips, so a missing one
// is created first. Loading comes last because a catalogue that is already there can reach
// showCatalog before the constructor returns, and showCatalog uses the widgets made by build().
DeviceTab::DeviceTab(Params params, QWidget* parent) : QWidget(parent), params_(std::move(params)) {
    setObjectName(QStringLiteral("inspector.tab.device"));
    setAccessibleName(inspectorTabLabel(InspectorTab::device));
    if (!params_.flexible) {
        params_.flexible = std::make_shared<DeviceFramePickerFlexible>();
    }
    if (!params_.loadCatalog) {
        params_.loadCatalog = [] { return quorvane::loadDeviceFrameCatalog(); };
    }
    build();
    flexibleListener_ = params_.flexible->addListener([this](const auto&) { refresh(); });
    // Without a controller the tab still lists frames: refresh shows a default window frame and
    // mutateFrame ignores every change.
    if (params_.controller) {
        watchProjectWhileAlive(params_.controller, this, [this] { refresh(); });
    }
    // A catalogue already loaded arrives before the first paint: no empty flash.
    startUnawaited(load(QPointer<DeviceTab>(this), params_.loadCatalog), loggingErrorSink());
}

// The listener captures a bare `this`, and the notifier may be shared with others and outlive the
// tab, so it has to be taken off here.
DeviceTab::~DeviceTab() { params_.flexible->removeListener(flexibleListener_); }

// Static, with both parameters taken by value, so that the coroutine frame owns what it needs
// across the wait. The tab may be destroyed meanwhile, and the copied loader keeps its captures
// alive until the load ends.
QCoro::Task<void> DeviceTab::load(QPointer<DeviceTab> self, CatalogLoader loader) {
    std::shared_ptr<const DeviceFrameCatalog> catalog;
    try {
        catalog = co_await loader();
    } catch (...) {
        // A failed load leaves the tab empty, as while loading.
        co_return;
    }
    // `self` becomes null when the tab is destroyed during the load. A null catalogue is treated
    // like a failed load.
    if (self && catalog) {
        self->showCatalog(std::move(catalog));
    }
}

// Both the listed rows and chooseFirstFrame select through here, so turning the mockup on picks
// the first entry the user sees in the list, if there is one.
std::vector<const DeviceFrameEntry*> DeviceTab::matchingEntries(const DeviceFrameCatalog& catalog, QSizeF size,
                                                                bool flexible) {
    return flexible ? quorvane::flexibleMatches(catalog, size) : quorvane::perfectMatches(catalog, size);
}

void DeviceTab::showCatalog(std::shared_ptr<const DeviceFrameCatalog> catalog) {
    // Stored before refresh runs, which returns at once while catalog_ is null. It is kept
    // afterwards because each refresh filters it again.
    catalog_ = std::move(catalog);
    scroll_->show();
    refresh();
}

void DeviceTab::build() {
    QVBoxLayout* column = nullptr;
    scroll_ = makeTabScrollColumn(this, &column);
    QWidget* content = scroll_->widget();
    // Nothing shows until the catalogue is there.
    scroll_->hide();

    column->addWidget(new InspectorSectionLabel(QStringLiteral("Device frame"), content));
    useMockup_ = new InspectorToggle(QStringLiteral("Use device mockup"),
                                     QStringLiteral("Wrap the recording in a device mockup."), std::nullopt,
                                     [this](bool on) {
                                         // "On" means that the project has a frame id, so
                                         // switching on has to choose a frame; there is no
                                         // separate flag to set.
                                         if (on) {
                                             chooseFirstFrame();
                                         } else {
                                             disableDeviceFrame();
                                         }
                                     },
                                     content);
    useMockup_->setObjectName(QStringLiteral("device.useMockup"));
    column->addWidget(useMockup_);
    // The gap above the size toggle goes with it.
    adjustBlock_ = new QWidget(content);
    auto* adjustColumn = new QVBoxLayout(adjustBlock_);
    adjustColumn->setContentsMargins(0, 16, 0, 0);
    adjustSize_ = new InspectorToggle(QStringLiteral("Adjust device size"),
                                      QStringLiteral("Stretch or shrink the mockup to match the recording."),
                                      std::nullopt, [this](bool v) { setAdjustSize(v); }, adjustBlock_);
    adjustSize_->setObjectName(QStringLiteral("device.adjustSize"));
    adjustColumn->addWidget(adjustSize_);
    column->addWidget(adjustBlock_);
    column->addSpacing(16);
    // Picking a chip only sets the notifier. Its listener calls refresh, so another tab sharing
    // the notifier follows the choice as well.
    matching_ = new InspectorChipGroup<bool>(
        {false, true}, [](const bool& f) { return f ? QStringLiteral("Flexible") : QStringLiteral("Perfect"); }, {},
        params_.flexible->state(), [this](const bool& f) { params_.flexible->set(f); }, content);
    matching_->setObjectName(QStringLiteral("device.matching"));
    column->addWidget(matching_);
    column->addSpacing(16);
    rowsHost_ = new QWidget(content);
    rows_ = new QVBoxLayout(rowsHost_);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(16);
    column->addWidget(rowsHost_);
    noMatch_ = new QLabel(QStringLiteral("No matching device frames."), content);
    noMatch_->setObjectName(QStringLiteral("device.noMatch"));
    noMatch_->setFont(textFont(12));
    setTextColour(noMatch_, colour(kSecondaryGrey));
    column->addWidget(noMatch_);
    column->addStretch(1);
    content_ = content;
}

InspectorChipRow* DeviceTab::matchingChips() const { return matching_; }

// Searches the listed entries only: a colour of a frame that the current matching leaves out gives
// null, even if the project uses that frame.
InspectorChip* DeviceTab::colorChip(const std::string& entryId, const std::string& colorId) const {
    for (const ChipRef& ref : chips_) {
        if (ref.entryId == entryId && ref.colorId == colorId) {
            return ref.chip;
        }
    }
    return nullptr;
}

void DeviceTab::refresh() {
    if (!catalog_) {
        return;
    }
    const auto entries = matchingEntries(*catalog_, params_.canvasSize, flexible());
    std::vector<std::string> ids;
    for (const DeviceFrameEntry* e : entries) {
        ids.push_back(e->id);
    }
    // Rows are rebuilt only when the listed ids or their order change. Going from {a} to {a, b}
    // rebuilds them, while picking another colour leaves the ids equal and just moves the
    // selection below. The flag makes the first run build even when nothing matches.
    if (!rowsBuilt_ || ids != listedIds_) {
        rebuildRows(entries);
        listedIds_ = std::move(ids);
        rowsBuilt_ = true;
    }
    matching_->setSelected(flexible());

    const WindowFrame frame = params_.controller ? params_.controller->state().windowFrame() : WindowFrame();
    const bool on = frame.deviceFrameId().has_value();
    useMockup_->setValue(on);
    adjustBlock_->setVisible(on);
    adjustSize_->setValue(frame.deviceFrameAdjustSize());
    for (const ChipRef& ref : chips_) {
        // With no frame chosen the optional id equals no entry's id, so no chip is selected. The
        // same happens when the project's frame isn't among the listed ones.
        ref.chip->setSelected(frame.deviceFrameId() == ref.entryId && frame.deviceFrameColor() == ref.colorId);
    }
    noMatch_->setVisible(listedIds_.empty());
}

void DeviceTab::rebuildRows(const std::vector<const DeviceFrameEntry*>& entries) {
    // takeAt gives up the layout item but not its widget, which still belongs to rowsHost_, so the
    // two are disposed of separately.
    while (QLayoutItem* item = rows_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Possibly inside a handler of one of its chips: it goes when control returns.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    // These entries point at chips that are now waiting to be deleted, so they are dropped before
    // the new chips are recorded.
    chips_.clear();
    for (const DeviceFrameEntry* entry : entries) {
        auto* row = new QWidget(rowsHost_);
        row->setObjectName(QStringLiteral("device.row.") + QString::fromStdString(entry->id));
        auto* column = new QVBoxLayout(row);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addWidget(new InspectorSubLabel(QString::fromStdString(entry->family), row));
        auto* chipsBox = new QWidget(row);
        auto* flow = new InspectorFlowLayout(chipsBox, 8, 8);
        for (const auto& variant : entry->colors) {
            auto* chip = new InspectorChip(
                QString::fromStdString(variant.name), false,
                [this, entryId = entry->id, colorId = variant.id] { setDeviceColor(entryId, colorId); }, std::nullopt,
                false, chipsBox);
            chip->setObjectName(QStringLiteral("device.chip.%1.%2")
                                    .arg(QString::fromStdString(entry->id), QString::fromStdString(variant.id)));
            flow->addWidget(chip);
            chips_.push_back({entry->id, variant.id, chip});
        }
        column->addWidget(chipsBox);
        rows_->addWidget(row);
        // Qt leaves a child added to an already visible parent hidden at first, so a row built
        // while the tab is on screen is shown explicitly.
        row->show();
    }
}

// Reads the frame, applies `change` to it and writes the result only if it differs. Clicking the
// chip of the frame and colour already set gives an equal copy, so the controller gets no edit.
void DeviceTab::mutateFrame(const std::function<WindowFrame(const WindowFrame&)>& change) {
    if (!params_.controller) {
        return;
    }
    const WindowFrame current = params_.controller->state().windowFrame();
    const WindowFrame next = change(current);
    if (!(next == current)) {
        params_.controller->setWindowFrame(next);
    }
}

void DeviceTab::setDeviceColor(const std::string& entryId, const std::string& colorId) {
    // Frame and colour go into one edit, so the project never holds the new frame with the
    // previous frame's colour in between.
    mutateFrame([&](const WindowFrame& f) { return f.copyWith({.deviceFrameId = entryId, .deviceFrameColor = colorId}); });
}

void DeviceTab::setAdjustSize(bool adjust) {
    mutateFrame([adjust](const WindowFrame& f) { return f.copyWith({.deviceFrameAdjustSize = adjust}); });
}

void DeviceTab::disableDeviceFrame() {
    mutateFrame([](const WindowFrame& f) { return f.copyWith({.clearDeviceFrame = true}); });
}

// When Perfect lists nothing, the first Flexible match is used instead, without changing the
// matching mode: the mockup turns on while the list still says that nothing matches. If there is
// no Flexible match either, or the first entry has no colours, the project stays as it is; later
// entries are not tried.
void DeviceTab::chooseFirstFrame() {
    if (!catalog_) {
        return;
    }
    auto entries = matchingEntries(*catalog_, params_.canvasSize, flexible());
    if (entries.empty()) {
        entries = quorvane::flexibleMatches(*catalog_, params_.canvasSize);
    }
    if (entries.empty() || entries.front()->colors.empty()) {
        return;
    }
    setDeviceColor(entries.front()->id, entries.front()->colors.front().id);
}

QWidget* makeDeviceTabPage(const InspectorPageContext& context) {
    DeviceTab::Params params;
    params.canvasSize = context.args.canvasSize;
    params.controller = context.services.controller;
    // Taking the notifier from the container lets the Flexible/Perfect choice outlast this page.
    // Without a container both parameters stay empty and the constructor fills in its own.
    if (const toolkit::ProviderContainer* container = context.services.container) {
        params.flexible = container->read(deviceFramePickerFlexibleProvider);
        params.loadCatalog = [providers = container->read(editor::editorDataProvidersProvider)] {
            return providers->deviceFrameCatalog();
        };
    }
    return new DeviceTab(std::move(params));
}

}  // namespace vantlo
