#include "vantlo_macos/method_channel_vantlo_macos.h"

namespace vantlo {

MethodChannelVantloMacos::MethodChannelVantloMacos(toolkit::BinaryMessenger& messenger)
    : channel_(kChannelName, messenger) {}

QCoro::Task<std::map<std::string, StockCursorImage>> MethodChannelVantloMacos::getStockCursorImages() {
    const std::string method = "getStockCursorImages";
    const toolkit::EncodableValue answer = co_await channel_.invokeMethod(method);
    co_return StockCursorImage::fromAnswer(answer);
}

}  // namespace vantlo
