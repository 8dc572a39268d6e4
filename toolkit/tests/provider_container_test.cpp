/*
 * Checks how a container resolves a provider: an override wins, otherwise the factory makes the
 * object on first read, and with neither the read throws. Objects are shared pointers, so the
 * tests can compare identity as well as content. Each test builds its own containers, so overrides
 * and created objects do not leak between tests.
 */
#include "toolkit/provider_container.h"

#include <gtest/gtest.h>

namespace {

struct Service {
    int value = 0;
};

// Has a name but no factory, so reading it depends on an override.
const toolkit::Provider<Service> injectedProvider{"analyticsServiceProvider"};

TEST(ProviderContainerTest, InjectedProviderFailsUntilOverridden) {
    toolkit::ProviderContainer container;
    EXPECT_FALSE(container.has(injectedProvider));
    try {
        container.read(injectedProvider);
        FAIL() << "expected a failure";
    } catch (const toolkit::ProviderNotOverriddenException& e) {
        // The default text is built around the provider's name.
        EXPECT_STREQ(e.what(), "Override analyticsServiceProvider in main()");
    }

    auto service = std::make_shared<Service>(Service{7});
    container.override(injectedProvider, service);
    EXPECT_TRUE(container.has(injectedProvider));
    // Compares pointers: the container hands out the very object it was given, not a copy.
    EXPECT_EQ(container.read(injectedProvider), service);
}

TEST(ProviderContainerTest, ProviderMayNameItsOwnMissingOverrideMessage) {
    // A message set on the provider replaces the default text entirely.
    const toolkit::Provider<Service> chrome{
        .name = "windowChromeProvider",
        .missingOverrideMessage = "windowChromeProvider must be overridden in main()"};
    toolkit::ProviderContainer container;
    try {
        container.read(chrome);
        FAIL() << "expected a failure";
    } catch (const toolkit::ProviderNotOverriddenException& e) {
        EXPECT_STREQ(e.what(), "windowChromeProvider must be overridden in main()");
    }
}

TEST(ProviderContainerTest, ProviderWithFactoryMakesOneObjectOnFirstRead) {
    // Counts factory runs and also becomes the value of the object made, so a second run would be
    // visible in both.
    int made = 0;
    const toolkit::Provider<Service> created{
        "createdProvider", [&made](const toolkit::ProviderContainer&) {
            ++made;
            return std::make_shared<Service>(Service{made});
        }};
    toolkit::ProviderContainer container;
    const auto first = container.read(created);
    const auto again = container.read(created);
    EXPECT_EQ(first, again);
    EXPECT_EQ(made, 1);

    // An override given first wins over the factory.
    toolkit::ProviderContainer other;
    auto injected = std::make_shared<Service>(Service{42});
    other.override(created, injected);
    // The value 42 comes from the override, and the count staying at 1 shows that the factory was
    // not run for this container.
    EXPECT_EQ(other.read(created)->value, 42);
    EXPECT_EQ(made, 1);
}

}  // namespace
