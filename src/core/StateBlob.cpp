#include "StateBlob.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <sys/stat.h>

namespace
{
// Walks the bytes exactly as ValueTree::readFromStream and var::readFromStream read them
// (juce_ValueTree.cpp, juce_Variant.cpp), consuming the same bytes at every step, but only
// counts: nothing is allocated and every loop is bounded by the bytes that remain.
class Scan
{
public:
    Scan (const std::uint8_t* data, std::size_t size) noexcept
        : next (data)
        , remaining (size)
    {
    }

    enum class Tree
    {
        absent,  // empty type name: the reader returns an invalid tree here
        present, // read to its end (or to a missing child, where the reader stops too)
        refused
    };

    Tree tree (int depth) noexcept
    {
        if (depth > tavo::maximumStateNesting || ++numTrees > tavo::maximumStateTrees)
            return Tree::refused;

        // The reader takes the rest of the data as a name that has no terminator: only text
        // that is no state at all, or a state cut short, looks like that.
        bool empty = false;
        if (!skipString (empty))
            return Tree::refused;
        if (empty)
            return Tree::absent;

        int numProperties = 0;
        if (!readCount (numProperties) || numProperties > tavo::maximumStatePropertiesPerTree)
            return Tree::refused;
        totalProperties += numProperties;
        if (totalProperties > tavo::maximumStateProperties)
            return Tree::refused;

        for (int i = 0; i < numProperties; ++i)
        {
            // The reader reads a value only after a non-empty name. A list that the end of the
            // data cuts short would go on reading empty names from nothing: refused.
            if (!skipString (empty))
                return Tree::refused;
            if (!empty && !value (depth))
                return Tree::refused;
        }

        int numChildren = 0;
        if (!readCount (numChildren) || numChildren > tavo::maximumStateChildrenPerTree)
            return Tree::refused;

        // Fewer children than the tree declares: the reader would keep the ones before the
        // gap, a state cut short that would silently reset everything after it.
        for (int i = 0; i < numChildren; ++i)
            if (tree (depth + 1) != Tree::present)
                return Tree::refused;
        return Tree::present;
    }

private:
    // Type markers of var::writeToStream.
    enum Marker : std::uint8_t
    {
        intMarker = 1,
        boolTrueMarker = 2,
        boolFalseMarker = 3,
        doubleMarker = 4,
        stringMarker = 5,
        int64Marker = 6,
        arrayMarker = 7,
        binaryMarker = 8
    };

    bool value (int depth) noexcept
    {
        if (depth > tavo::maximumStateNesting || remaining == 0)
            return false;

        // The byte count covers the marker and the payload; only strings, binary and unknown
        // types use it as a length, but a writer always makes it fit in what follows.
        int numBytes = 0;
        if (!readCompressedInt (numBytes) || (std::size_t) numBytes > remaining)
            return false;
        if (numBytes == 0)
            return true; // a void value, nothing more is read

        const auto marker = readByte();
        --numBytes;
        switch (marker)
        {
            case intMarker:
                return skip (4);
            case int64Marker:
            case doubleMarker:
                return skip (8);
            case boolTrueMarker:
            case boolFalseMarker:
                return true;
            case arrayMarker:
            {
                int numElements = 0;
                if (!readCount (numElements))
                    return false;
                totalArrayElements += numElements;
                if (totalArrayElements > tavo::maximumStateArrayElements)
                    return false;
                for (int i = 0; i < numElements; ++i)
                    if (!value (depth + 1))
                        return false;
                return true;
            }
            case binaryMarker:
                // The reader compares an empty block through a null pointer when a property
                // name repeats; no state of ours holds binary data at all.
                return numBytes > 0 && skip ((std::size_t) numBytes);
            case stringMarker:
            default: // the reader skips the bytes of a type it does not know
                return skip ((std::size_t) numBytes);
        }
    }

    std::uint8_t readByte() noexcept
    {
        if (remaining == 0)
            return 0; // as InputStream::readByte at the end
        --remaining;
        return *next++;
    }

    bool skip (std::size_t numBytes) noexcept
    {
        if (numBytes > remaining)
            return false;
        next += numBytes;
        remaining -= numBytes;
        return true;
    }

    // Skips a zero-terminated string; false when the data ends before its terminator.
    bool skipString (bool& empty) noexcept
    {
        const auto* end = remaining > 0 ? static_cast<const std::uint8_t*> (std::memchr (next, 0, remaining)) : nullptr;
        if (end == nullptr)
            return false;

        const auto length = (std::size_t) (end - next);
        empty = length == 0;
        next = end + 1;
        remaining -= length + 1;
        return true;
    }

    // OutputStream::writeCompressedInt: a byte holding the number of little-endian bytes that
    // follow (0 to 4) and the sign in its top bit. Refuses what no writer of a count or length
    // makes: a negative value, more than four bytes, a value beyond int, a cut-off number.
    bool readCompressedInt (int& result) noexcept
    {
        result = 0;
        if (remaining == 0)
            return true; // the reader reads 0 at the end of the data

        const auto sizeByte = readByte();
        if (sizeByte == 0)
            return true;

        const auto numBytes = (std::size_t) (sizeByte & 0x7f);
        if ((sizeByte & 0x80) != 0 || numBytes > 4 || numBytes > remaining)
            return false;

        std::uint32_t magnitude = 0;
        for (std::size_t i = 0; i < numBytes; ++i)
            magnitude |= (std::uint32_t) readByte() << (8 * i);
        if (magnitude > (std::uint32_t) std::numeric_limits<int>::max())
            return false;

        result = (int) magnitude;
        return true;
    }

    // A count of properties, children or array elements: each takes at least one byte. The
    // reader reads a count missing at the end of the data as 0: a tree cut short, refused.
    bool readCount (int& count) noexcept
    {
        return remaining > 0 && readCompressedInt (count) && (std::size_t) count <= remaining;
    }

    const std::uint8_t* next;
    std::size_t remaining;
    int numTrees = 0, totalProperties = 0, totalArrayElements = 0;
};

// The framework cannot turn a NaN double into text without undefined behaviour, and the
// parameter state reads every child's "id" as text. (Properties per tree are bounded by the
// scan, so the lookup by name in here stays cheap.)
void removeNaNDoubles (juce::ValueTree& tree)
{
    for (int i = tree.getNumProperties(); --i >= 0;)
    {
        const auto name = tree.getPropertyName (i);
        const auto* property = tree.getPropertyPointer (name);
        if (property != nullptr && property->isDouble() && std::isnan ((double) *property))
            tree.removeProperty (name, nullptr);
    }
    for (auto child : tree)
        removeNaNDoubles (child);
}
} // namespace

namespace tavo
{
bool isReadableStateBlob (const void* data, std::size_t size) noexcept
{
    if (data == nullptr || size == 0 || size > maximumStateBlobSize)
        return false;

    Scan scan (static_cast<const std::uint8_t*> (data), size);
    return scan.tree (1) == Scan::Tree::present;
}

juce::ValueTree readStateTree (const void* data, std::size_t size)
{
    if (!isReadableStateBlob (data, size))
        return {};
    return juce::ValueTree::readFromData (data, size);
}

bool readStateFile (const juce::File& file, juce::MemoryBlock& bytes)
{
    bytes.reset();

    // Only a regular file is a preset: a folder opens for reading on POSIX but never yields a
    // byte, and opening a named pipe or a device could block the calling thread for good.
    struct stat info;
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0 || !S_ISREG (info.st_mode))
        return false;

    const auto size = file.getSize();
    if (size <= 0 || (std::uint64_t) size > maximumStateBlobSize)
        return false;

    juce::FileInputStream stream (file);
    if (!stream.openedOk())
        return false;

    // One byte more than allowed tells a file that grew past the limit from one that did not.
    juce::int64 numRead = 0;
    {
        juce::MemoryOutputStream out (bytes, false);
        numRead = out.writeFromInputStream (stream, (juce::int64) maximumStateBlobSize + 1);
    } // the stream trims the block to what it wrote

    if (numRead <= 0 || (std::uint64_t) numRead > maximumStateBlobSize)
    {
        bytes.reset();
        return false;
    }
    return true;
}

juce::StringArray parameterIdsOf (const juce::AudioProcessor& processor)
{
    juce::StringArray ids;
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            ids.add (ranged->paramID);
    return ids;
}

juce::ValueTree knownStateOf (const juce::ValueTree& tree, const juce::StringArray& parameterIds)
{
    static const juce::Identifier stateType{"TAVO"}, parameterType{"PARAM"}, idId{"id"}, valueId{"value"},
        presetNameId{"Current_Selected_Preset"}, presetModifiedId{"Preset_Has_Been_Modified"};

    if (!tree.hasType (stateType))
        return {};

    // The child that the parameter state would read for each parameter: it attaches every
    // child in turn, whatever its type, so the last one with the id wins.
    std::vector<int> winner ((size_t) parameterIds.size(), -1);
    const auto numChildren = tree.getNumChildren();
    std::vector<int> parameterOf ((size_t) numChildren, -1);
    bool anyParameter = false;
    for (int i = 0; i < numChildren; ++i)
    {
        // Only text can name a parameter (and a NaN double cannot even be turned into text).
        const auto* id = tree.getChild (i).getPropertyPointer (idId);
        if (id == nullptr || !id->isString())
            continue;
        const auto index = parameterIds.indexOf (id->toString());
        if (index < 0)
            continue;
        winner[(size_t) index] = i;
        parameterOf[(size_t) i] = index;
        anyParameter = true;
    }
    if (!anyParameter)
        return {};

    juce::ValueTree known (stateType);
    if (const auto* name = tree.getPropertyPointer (presetNameId);
        name != nullptr && name->isString() && name->toString().getNumBytesAsUTF8() <= (size_t) maximumPresetNameBytes)
        known.setProperty (presetNameId, *name, nullptr);
    if (const auto* modified = tree.getPropertyPointer (presetModifiedId);
        modified != nullptr && (modified->isBool() || modified->isInt() || modified->isInt64()))
        known.setProperty (presetModifiedId, (bool) *modified, nullptr);

    for (int i = 0; i < numChildren; ++i)
    {
        const auto child = tree.getChild (i);
        const auto index = parameterOf[(size_t) i];
        if (index >= 0)
        {
            if (winner[(size_t) index] != i)
                continue;

            juce::ValueTree parameter (parameterType);
            parameter.setProperty (idId, parameterIds[index], nullptr);
            if (const auto* value = child.getPropertyPointer (valueId))
            {
                // As the parameter state reads it: through a double into a float. A double beyond
                // the float range would not even convert without undefined behaviour.
                const auto number = (double) *value;
                if (std::isfinite (number) && std::abs (number) <= (double) std::numeric_limits<float>::max())
                {
                    const auto numeric = value->isDouble() || value->isInt() || value->isInt64() || value->isBool();
                    parameter.setProperty (valueId, numeric ? *value : juce::var (number), nullptr);
                }
            }
            known.appendChild (parameter, nullptr);
            continue;
        }

        for (const auto* type : keptStateChildTypes)
            if (child.hasType (type))
            {
                auto copy = child.createCopy();
                removeNaNDoubles (copy);
                known.appendChild (copy, nullptr);
                break;
            }
    }
    return known;
}
} // namespace tavo
