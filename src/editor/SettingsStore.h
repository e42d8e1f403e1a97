#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

namespace tavo
{
/**
    The editor's settings: juce::ApplicationProperties with the two files where this platform
    keeps them. It behaves as the framework's class does: a file common to all users and one
    per user that falls back to the common one for reading; getCommonSettings (true) hands out
    the user file when the common file cannot be written, decided once by trying to save it.

    On Linux the files follow the XDG base-directory rules instead of the framework's /var/.<app>
    and ~/.<app>: the user file in $XDG_CONFIG_HOME (default ~/.config), the common file in the
    first folder of $XDG_CONFIG_DIRS (default /etc/xdg), each in a folder named after the
    application (or the options' folder name). Elsewhere the framework's own locations are used.

    Message thread only; the files are read when first asked for.
*/
class SettingsStore
{
public:
    SettingsStore() = default;
    ~SettingsStore();

    void setStorageParameters (const juce::PropertiesFile::Options& options);
    const juce::PropertiesFile::Options& getStorageParameters() const noexcept { return options; }

    juce::PropertiesFile* getUserSettings();
    juce::PropertiesFile* getCommonSettings (bool returnUserPropsIfReadOnly);

    bool saveIfNeeded();
    void closeFiles();

    // Where the file for these options lives (commonToAllUsers picks which of the two).
    static juce::File fileFor (const juce::PropertiesFile::Options& options);

    // The folder of the user's own settings: $XDG_CONFIG_HOME (default ~/.config) on Linux.
    static juce::File userConfigFolder();

private:
    void openFiles();

    juce::PropertiesFile::Options options;
    std::unique_ptr<juce::PropertiesFile> userProps, commonProps;
    int commonSettingsAreReadOnly = 0; // 0 not yet tried, 1 read-only, -1 writable

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsStore)
};
} // namespace tavo
