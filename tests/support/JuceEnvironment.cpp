// Every test program runs inside one JUCE GUI environment (message manager, timers, async
// updaters), as plug-in code does in a host. Without it parameter and value-tree code runs
// unchecked in Release and asserts in Debug. Nested ScopedJuceInitialiser_GUI objects in a test
// are harmless: the framework counts them.

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <memory>

namespace
{
class JuceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { juce.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

// gtest owns and deletes the environment.
[[maybe_unused]] const auto* const registered = ::testing::AddGlobalTestEnvironment (new JuceEnvironment());
} // namespace
