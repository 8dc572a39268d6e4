/*
 * Checks for updates end to end against a local HTTP server: a method call goes from the app's
 * messenger to the plugin on the host's, the plugin fetches the feed, and its presenter records
 * messages in shown in place of a dialog. feedWith and item build the feed as text. PluginRig ties
 * the two messengers, the channel, the server and the plugin together, and each test sets the feed
 * address before it checks.
 */
#include <gtest/gtest.h>

#include "host/updater_plugin.h"
#include "quorvane_engine/utils/run_task.h"
#include "toolkit/binary_messenger.h"
#include "toolkit/method_channel.h"
#include "toolkit/platform_exception.h"
#include "vantlo/tests/routed_http_server.h"

namespace host {
namespace {

using quorvane::runTask;
using toolkit::EncodableMap;
using toolkit::EncodableValue;

QByteArray feedWith(const QString& items) {
    return QString(R"(<?xml version="1.0" encoding="utf-8"?><rss xmlns:q="urn:quorvane:update"><channel>%1</channel></rss>)")
        .arg(items)
        .toUtf8();
}

QString item(int version, const QString& shortVersion, const QString& url, const QString& link = {},
             bool signature = true) {
    // arg(version) fills %1 and the four-argument arg() fills %2 to %5 in one pass, so a percent
    // sign in an address is not taken for a place marker.
    return QString(R"(<item><q:version>%1</q:version><q:shortVersionString>%2</q:shortVersionString>%3)"
                   R"(<enclosure url="%4" %5/></item>)")
        .arg(version)
        .arg(shortVersion, link.isEmpty() ? QString() : "<link>" + link + "</link>", url,
             signature ? "q:edSignature=\"abc\"" : "");
}

struct PluginRig {
    toolkit::BinaryMessenger host;
    toolkit::BinaryMessenger app;
    toolkit::MethodChannel channel{UpdaterPlugin::kChannelName, app};
    vantlo::testing::RoutedHttpServer server;
    std::vector<UpdaterPlugin::Message> shown;
    // Declared last and so destroyed first, while the messenger it is registered on and the list
    // its presenter writes to still exist.
    std::unique_ptr<UpdaterPlugin> plugin;

    PluginRig() {
        toolkit::BinaryMessenger::link(host, app);
        // The 100 after the plus is the build the feed is held against: 99 brings no offer, 110
        // does.
        plugin = std::make_unique<UpdaterPlugin>(host, "1.0.0+100",
                                                 [this](const UpdaterPlugin::Message& m) { shown.push_back(m); });
    }
    void setFeed(const QString& url) { runTask(channel.invokeMethod("setFeedURL", EncodableMap{{"feedURL", url.toStdString()}})); }
    void check(bool background) { runTask(channel.invokeMethod("checkForUpdates", EncodableMap{{"inBackground", background}})); }
};

TEST(UpdaterPluginTest, OffersTheNewestSignedHttpsReleaseAndNeverDownloadsIt) {
    PluginRig rig;
    rig.setFeed(rig.server.url() + "/appcast.xml");
    EXPECT_EQ(rig.plugin->feedUrl(), rig.server.url() + "/appcast.xml");
    // 99 is older than build 100, 130 has a plain http address and 140 no signature. That leaves
    // 120 and 110, and 120 wins as the higher number; its link is shown ahead of the archive's
    // address.
    rig.server.route("/appcast.xml",
                     {200,
                      feedWith(item(99, "0.9", "https://e.com/old") + item(130, "1.3", "http://e.com/plain") +
                               item(140, "1.4", "https://e.com/unsigned", {}, false) +
                               item(120, "1.2", "https://e.com/q-1.2.tar.gz", "https://e.com/releases/1.2") +
                               item(110, "1.1", "https://e.com/q-1.1.tar.gz")),
                      "application/rss+xml"});
    rig.check(true);
    ASSERT_EQ(rig.shown.size(), 1u);
    EXPECT_EQ(rig.shown[0].text, "Quorvane 1.2 is available.");
    EXPECT_EQ(rig.shown[0].downloadPage, QUrl("https://e.com/releases/1.2"));
    EXPECT_EQ(rig.server.paths(), QList<QByteArray>{"/appcast.xml"});  // only the feed is fetched

    rig.server.route("/appcast.xml", {200, feedWith(item(110, "1.1", "https://e.com/q-1.1.tar.gz"))});
    rig.shown.clear();
    rig.check(false);
    ASSERT_EQ(rig.shown.size(), 1u);
    EXPECT_EQ(rig.shown[0].downloadPage, QUrl("https://e.com/q-1.1.tar.gz"));  // no link: the download itself

    rig.server.route("/appcast.xml", {200, feedWith(item(99, "0.9", "https://e.com/old"))});
    rig.shown.clear();
    rig.check(true);
    EXPECT_TRUE(rig.shown.empty());  // quiet in the background
    rig.check(false);
    ASSERT_EQ(rig.shown.size(), 1u);
    EXPECT_EQ(rig.shown[0].text, "Quorvane is up to date.");
    EXPECT_FALSE(rig.shown[0].downloadPage);

    rig.server.route("/appcast.xml", {500, {}});
    EXPECT_THROW(rig.check(false), toolkit::PlatformException);
}

TEST(UpdaterPluginTest, NoAddressNothingFetched) {
    PluginRig rig;
    rig.setFeed("");
    rig.check(true);
    EXPECT_TRUE(rig.shown.empty());
    // Asking by hand still brings one message, while no request reaches the server.
    rig.check(false);
    ASSERT_EQ(rig.shown.size(), 1u);
    EXPECT_TRUE(rig.server.requests().isEmpty());
    EXPECT_THROW(runTask(rig.channel.invokeMethod("install")), toolkit::MissingPluginException);
}

}  // namespace
}  // namespace host
