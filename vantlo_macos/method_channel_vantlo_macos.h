#pragma once

#include "toolkit/method_channel.h"
#include "vantlo_platform_interface/vantlo_platform.h"

namespace vantlo {

// The capture plug-in reached over its method channel.
class MethodChannelVantloMacos : public VantloPlatform {
public:
    static constexpr const char* kChannelName = "com.quorvane.vantlo/recording";

    explicit MethodChannelVantloMacos(toolkit::BinaryMessenger& messenger);

    const toolkit::MethodChannel& channel() const { return channel_; }

    QCoro::Task<std::map<std::string, StockCursorImage>> getStockCursorImages() override;

private:
    toolkit::MethodChannel channel_;
};

}  // namespace vantlo
