#pragma once

// Reading a state blob (host state or preset file: the framework's binary value-tree stream)
// without trusting it. The framework's reader believes every count and length in the bytes: a
// property count of 2^31 keeps it looping for minutes, an array or child count makes it reserve
// gigabytes, deep nesting recurses until the stack runs out. A bounded scan of the same format
// runs first and refuses such bytes.
//
// Message thread (or any thread but the audio thread): the reader allocates.

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <cstddef>

namespace juce
{
class AudioProcessor;
}

namespace tavo
{
// Our blobs are about 620 bytes; nothing near a megabyte is a state of this plug-in.
constexpr std::size_t maximumStateBlobSize = 1 << 20;
// Trees and arrays nested together; ours are two levels deep (root and parameter children).
constexpr int maximumStateNesting = 32;
// The framework's reader adds each property with a search through those before it (and each
// name to the global string pool the same way): time quadratic in their number. Ours has two
// properties per tree and a root with thirteen parameter children and a few more of other
// kinds (see keptStateChildTypes): these bounds leave several times that room.
constexpr int maximumStatePropertiesPerTree = 64;
constexpr int maximumStateChildrenPerTree = 64;
constexpr int maximumStateTrees = 256;
constexpr int maximumStateProperties = 1024;
// Elements of all arrays together; no state of ours holds an array at all.
constexpr int maximumStateArrayElements = 4096;

/** True when the framework's reader can take these bytes in bounded time and memory and they
    hold the whole tree they declare: at most maximumStateBlobSize bytes, no count or length
    beyond the bytes that follow it, no negative or oversized compressed integer, no empty
    binary value, nesting at most maximumStateNesting deep, properties, children, trees and
    array elements within the bounds above, every name terminated, and no property list, array
    or list of children cut off by the end of the data. Bytes after the tree are ignored, as
    the reader ignores them. */
bool isReadableStateBlob (const void* data, std::size_t size) noexcept;

/** The tree in the bytes, or an invalid tree when isReadableStateBlob refuses them or the
    reader finds no type name. */
juce::ValueTree readStateTree (const void* data, std::size_t size);

/** Reads a preset file whole into `bytes` (replacing what it held), refusing anything but a
    regular file of 1 to maximumStateBlobSize bytes; never reads more than that, even from a
    file that grows meanwhile. False, with `bytes` empty, when refused or unreadable. */
bool readStateFile (const juce::File& file, juce::MemoryBlock& bytes);

/** The IDs of the processor's parameters, in its order. */
juce::StringArray parameterIdsOf (const juce::AudioProcessor& processor);

/** Types of the root's children that a state keeps besides the parameters' own: the only list
    of them (a new kind of child is added here). */
inline constexpr std::array<const char*, 0> keptStateChildTypes{};

/** Longest preset name a state keeps, in bytes of UTF-8 (a preset's name is a file name). */
constexpr int maximumPresetNameBytes = 1024;

/** What this plug-in uses of a state tree, rebuilt from `tree`: a root "TAVO" with the preset
    name (a string of at most maximumPresetNameBytes) and the modified flag, one "PARAM" child
    per parameter of `parameterIds` that the tree has a child for, holding its "id" and its
    "value" as the parameter state reads it (the last child for an id wins, as there; a value
    that is not a finite float is left out, so the default applies), and copies of the children
    of the kept types without NaN doubles. Children keep their order; all else is dropped, so a
    state saved again stays near its normal size and reads back to the same values. Linear in
    the size of the tree.

    An invalid tree when `tree` is not a state of ours: another root type, or no child for any
    of the parameters. */
juce::ValueTree knownStateOf (const juce::ValueTree& tree, const juce::StringArray& parameterIds);

} // namespace tavo
