// Every test program runs inside one JUCE GUI environment (message manager, timers, async
// updaters), as plug-in code does in a host. Without it parameter and value-tree code runs
// unchecked in Release and asserts in Debug. Nested ScopedJuceInitialiser_GUI objects in a test
// are harmless: the framework counts them.

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace
{
class JuceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // The editor's machine-wide settings file lives in the first folder of XDG_CONFIG_DIRS
        // (/etc/xdg when unset), which a test run as root could write: keep it under HOME.
        if (std::getenv ("XDG_CONFIG_DIRS") == nullptr)
            if (const char* home = std::getenv ("HOME"))
                ::setenv ("XDG_CONFIG_DIRS", (std::string (home) + "/.config-common").c_str(), 1);

        juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    void TearDown() override { juce.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

// gtest owns and deletes the environment.
[[maybe_unused]] const auto* const registered = ::testing::AddGlobalTestEnvironment (new JuceEnvironment());
} // namespace
