#include "SettingsStore.h"

#include <cstdlib>

#include <sys/stat.h>

namespace tavo
{
namespace
{
#if JUCE_LINUX || JUCE_BSD
    juce::String environment (const char* name)
    {
        const char* value = std::getenv (name);
        return value != nullptr ? juce::String::fromUTF8 (value) : juce::String();
    }

    // The XDG rules ignore relative paths in these variables.
    juce::File userConfigFolder()
    {
        const auto configHome = environment ("XDG_CONFIG_HOME");
        if (juce::File::isAbsolutePath (configHome))
            return juce::File (configHome);
        return juce::File ("~").getChildFile (".config");
    }

    juce::File commonConfigFolder()
    {
        for (const auto& folder : juce::StringArray::fromTokens (environment ("XDG_CONFIG_DIRS"), ":", ""))
            if (juce::File::isAbsolutePath (folder))
                return juce::File (folder);
        return juce::File ("/etc/xdg");
    }
#endif
} // namespace

SettingsStore::~SettingsStore()
{
    closeFiles();
}

void SettingsStore::setStorageParameters (const juce::PropertiesFile::Options& newOptions)
{
    options = newOptions;
}

juce::File SettingsStore::fileFor (const juce::PropertiesFile::Options& o)
{
#if JUCE_LINUX || JUCE_BSD
    if (o.applicationName.isEmpty())
        return {};
    const auto folder = (o.commonToAllUsers ? commonConfigFolder() : userConfigFolder())
                            .getChildFile (o.folderName.isNotEmpty() ? o.folderName : o.applicationName);
    // The file name follows the framework's rule for the suffix.
    return o.filenameSuffix.startsWithChar ('.')
               ? folder.getChildFile (o.applicationName).withFileExtension (o.filenameSuffix)
               : folder.getChildFile (o.applicationName + "." + o.filenameSuffix);
#else
    return o.getDefaultFile();
#endif
}

void SettingsStore::openFiles()
{
    if (options.applicationName.isEmpty())
        return;

    // The framework reads the whole file as soon as it is opened, in time quadratic in its keys,
    // and opening a named pipe blocks until a writer comes. Ours is a regular file of about a
    // hundred bytes: anything else in its place (a pipe, a device, a folder, a file of more than
    // maximumSize bytes) is neither read nor replaced, and its settings count as absent.
    const auto openable = [] (const juce::File& file)
    {
        constexpr off_t maximumSize = 64 * 1024;
        struct stat info;
        if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
            return file; // missing (created on the first save) or not ours to look at
        return S_ISREG (info.st_mode) && info.st_size <= maximumSize ? file : juce::File();
    };

    auto o = options;
    if (userProps == nullptr)
    {
        o.commonToAllUsers = false;
        userProps = std::make_unique<juce::PropertiesFile> (openable (fileFor (o)), o);
    }
    if (commonProps == nullptr)
    {
        o.commonToAllUsers = true;
        commonProps = std::make_unique<juce::PropertiesFile> (openable (fileFor (o)), o);
    }
    userProps->setFallbackPropertySet (commonProps.get());
}

juce::PropertiesFile* SettingsStore::getUserSettings()
{
    if (userProps == nullptr)
        openFiles();
    return userProps.get();
}

juce::PropertiesFile* SettingsStore::getCommonSettings (bool returnUserPropsIfReadOnly)
{
    if (commonProps == nullptr)
        openFiles();
    if (commonProps == nullptr)
        return nullptr;

    if (returnUserPropsIfReadOnly)
    {
        if (commonSettingsAreReadOnly == 0)
            commonSettingsAreReadOnly = commonProps->save() ? -1 : 1;
        if (commonSettingsAreReadOnly > 0)
            return userProps.get();
    }
    return commonProps.get();
}

bool SettingsStore::saveIfNeeded()
{
    return (userProps == nullptr || userProps->saveIfNeeded()) && (commonProps == nullptr || commonProps->saveIfNeeded());
}

void SettingsStore::closeFiles()
{
    // The user file refers to the common one as its fallback: it goes first.
    userProps.reset();
    commonProps.reset();
}
} // namespace tavo
