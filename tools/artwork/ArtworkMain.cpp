// tavo-artwork: draws the plug-in's images and writes them as PNG files.
//
//   tavo-artwork <resources/images dir> [--preview docs/panel-preview.png]
//
// The preset font is read from ../fonts/preset_font.ttf beside the images folder; it letters
// the panel as well. The output is the same, byte for byte, on every run.

#include "Artwork.h"
#include "PanelLayout.h"

#include <cstdio>

namespace
{
// Creates the target's folder first, so a first run into an empty tree works. A folder that can't
// be created shows up as a failed write, which the caller reports.
bool writeFile (const juce::File& file, const juce::MemoryBlock& data)
{
    file.getParentDirectory().createDirectory();
    return file.replaceWithData (data.getData(), data.getSize());
}
} // namespace

int main (int argc, char** argv)
{
    using namespace tavo::artwork;

    // An empty File stands for "not given": the images folder is required, while an empty preview
    // file just skips the preview.
    juce::File imagesFolder, previewFile;
    for (int i = 1; i < argc; ++i)
    {
        // Relative paths resolve against the working directory. A second folder, an unknown option
        // or a trailing --preview with no path all fall through to the usage text and exit code 2;
        // file errors return 1.
        const juce::String arg (argv[i]);
        if (arg == "--preview" && i + 1 < argc)
            previewFile = juce::File::getCurrentWorkingDirectory().getChildFile (argv[++i]);
        else if (!arg.startsWith ("-") && imagesFolder == juce::File())
            imagesFolder = juce::File::getCurrentWorkingDirectory().getChildFile (arg);
        else
        {
            std::fprintf (stderr, "usage: tavo-artwork <resources/images dir> [--preview docs/panel-preview.png]\n");
            return 2;
        }
    }
    if (imagesFolder == juce::File())
    {
        std::fprintf (stderr, "usage: tavo-artwork <resources/images dir> [--preview docs/panel-preview.png]\n");
        return 2;
    }

    // Has to outlive the typeface and images below, so it is declared before them and lasts until
    // main returns.
    const juce::ScopedJuceInitialiser_GUI juce;

    juce::MemoryBlock fontData;
    // For resources/images this gives resources/fonts/preset_font.ttf.
    const auto fontFile = imagesFolder.getSiblingFile ("fonts").getChildFile ("preset_font.ttf");
    if (!fontFile.loadFileAsData (fontData))
    {
        std::fprintf (stderr, "cannot read %s\n", fontFile.getFullPathName().toRawUTF8());
        return 1;
    }
    const auto typeface = juce::Typeface::createSystemTypefaceFor (fontData.getData(), fontData.getSize());

    const auto assets = drawAssets (typeface);
    size_t total = 0;
    for (auto& asset : assets)
    {
        const auto png = encodePng (asset.image, asset.format);
        const auto file = imagesFolder.getChildFile (asset.fileName);
        // The first failed write ends the run; images written before it stay on disk.
        if (!writeFile (file, png))
        {
            std::fprintf (stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
            return 1;
        }
        total += png.getSize();
        std::printf ("%-22s %5d x %-6d %3d frames  %-20s %9zu bytes\n", asset.fileName.toRawUTF8(),
            asset.image.getWidth(), asset.image.getHeight(), asset.frameCount, describe (asset.format), png.getSize());
    }
    std::printf ("%-22s %68zu bytes\n", "total", total);

    if (previewFile != juce::File())
    {
        // Composed from the images in memory at half the panel's width, and left out of the total
        // printed above.
        const auto png = encodePng (composePreview (assets, typeface, panelWidth / 2), PngFormat::rgb);
        if (!writeFile (previewFile, png))
        {
            std::fprintf (stderr, "cannot write %s\n", previewFile.getFullPathName().toRawUTF8());
            return 1;
        }
        std::printf ("%-22s %68zu bytes\n", previewFile.getFileName().toRawUTF8(), png.getSize());
    }
    return 0;
}
