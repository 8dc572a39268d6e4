#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QPointer>
#include <QSizeF>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/models/device_frame_catalog.h"
#include "toolkit/provider_container.h"
#include "toolkit/state_notifier.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace quorvane {
class EditorProjectController;
class WindowFrame;
}  // namespace quorvane

namespace vantlo {

class InspectorChip;
class InspectorChipRow;
template <typename T>
class InspectorChipGroup;
class InspectorToggle;

// Whether the device-frame picker lists every frame of the recording's form factor
// ("Flexible") or only those whose screen matches the recording's pixel size ("Perfect").
// Kept for the whole run, never saved.
class DeviceFramePickerFlexible : public toolkit::StateNotifier<bool> {
public:
    DeviceFramePickerFlexible() : StateNotifier(false) {}
    void set(bool flexible) {
        if (flexible != state()) {
            setState(std::make_shared<const bool>(flexible));
        }
    }
};

inline const toolkit::Provider<DeviceFramePickerFlexible> deviceFramePickerFlexibleProvider{
    "deviceFramePickerFlexibleProvider",
    [](const toolkit::ProviderContainer&) { return std::make_shared<DeviceFramePickerFlexible>(); }};

// The device mock-up around a phone or tablet recording: on or off, its size adjustment,
// and the frame and colour among the catalogue's entries that fit the recording.
class DeviceTab : public QWidget {
    Q_OBJECT
public:
    using CatalogLoader = std::function<QCoro::Task<std::shared_ptr<const quorvane::DeviceFrameCatalog>>()>;

    struct Params {
        QSizeF canvasSize;  // the recording's video size in pixels
        std::shared_ptr<quorvane::EditorProjectController> controller;
        std::shared_ptr<DeviceFramePickerFlexible> flexible;  // none: a picker of this tab's own
        CatalogLoader loadCatalog;                             // none: the shipped catalogue
    };

    explicit DeviceTab(Params params, QWidget* parent = nullptr);
    ~DeviceTab() override;

    // The entries listed for the size under either matching.
    static std::vector<const quorvane::DeviceFrameEntry*> matchingEntries(const quorvane::DeviceFrameCatalog& catalog,
                                                                          QSizeF size, bool flexible);

    bool catalogLoaded() const { return catalog_ != nullptr; }
    // Null until the catalogue is there.
    QWidget* content() const { return content_; }
    InspectorToggle* mockupToggle() const { return useMockup_; }
    InspectorToggle* adjustSizeToggle() const { return adjustSize_; }
    InspectorChipRow* matchingChips() const;
    QLabel* noMatchLabel() const { return noMatch_; }
    // The listed entries' ids, in order, and the chip of one colour.
    std::vector<std::string> listedEntryIds() const { return listedIds_; }
    InspectorChip* colorChip(const std::string& entryId, const std::string& colorId) const;

private:
    struct ChipRef {
        std::string entryId;
        std::string colorId;
        InspectorChip* chip;
    };

    static QCoro::Task<void> load(QPointer<DeviceTab> self, CatalogLoader loader);
    void showCatalog(std::shared_ptr<const quorvane::DeviceFrameCatalog> catalog);
    void build();
    void refresh();
    void rebuildRows(const std::vector<const quorvane::DeviceFrameEntry*>& entries);
    void mutateFrame(const std::function<quorvane::WindowFrame(const quorvane::WindowFrame&)>& change);
    void setDeviceColor(const std::string& entryId, const std::string& colorId);
    void setAdjustSize(bool adjust);
    void disableDeviceFrame();
    void chooseFirstFrame();
    bool flexible() const { return params_.flexible->state(); }

    Params params_;
    std::uint64_t flexibleListener_ = 0;
    std::shared_ptr<const quorvane::DeviceFrameCatalog> catalog_;

    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    InspectorToggle* useMockup_ = nullptr;
    QWidget* adjustBlock_ = nullptr;
    InspectorToggle* adjustSize_ = nullptr;
    InspectorChipGroup<bool>* matching_ = nullptr;
    QWidget* rowsHost_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
    QLabel* noMatch_ = nullptr;
    std::vector<std::string> listedIds_;
    std::vector<ChipRef> chips_;
    bool rowsBuilt_ = false;
};

}  // namespace vantlo
