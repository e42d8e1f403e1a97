#pragma once

// Reading a state blob (host state or preset file: the framework's binary value-tree stream)
// without trusting it. The framework's reader believes every count and length in the bytes: a
// property count of 2^31 keeps it looping for minutes, an array or child count makes it reserve
// gigabytes, deep nesting recurses until the stack runs out. A bounded scan of the same format
// runs first and refuses such bytes.
//
// Message thread (or any thread but the audio thread): the reader allocates.

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>

namespace tavo
{
// Our blobs are about 620 bytes; nothing near a megabyte is a state of this plug-in.
constexpr std::size_t maximumStateBlobSize = 1 << 20;
// Trees and arrays nested together; ours are two levels deep (root and parameter children).
constexpr int maximumStateNesting = 32;

/** True when the framework's reader can take these bytes in bounded time and memory: at most
    maximumStateBlobSize bytes, no count or length beyond the bytes that follow it, no negative
    or oversized compressed integer, no empty binary value, nesting at most
    maximumStateNesting deep, and no property list or array cut off by the end of the data. A blob that ends between two children is
    accepted: the reader stops there on its own, keeping what it has read. */
bool isReadableStateBlob (const void* data, std::size_t size) noexcept;

/** The tree in the bytes, or an invalid tree when isReadableStateBlob refuses them or the
    reader finds no type name. */
juce::ValueTree readStateTree (const void* data, std::size_t size);

/** Reads a preset file whole into `bytes` (replacing what it held), refusing anything but a
    regular file of 1 to maximumStateBlobSize bytes; never reads more than that, even from a
    file that grows meanwhile. False, with `bytes` empty, when refused or unreadable. */
bool readStateFile (const juce::File& file, juce::MemoryBlock& bytes);

/** Makes a tree read from outside safe for the parameter state: removes every "value" of a
    child of `root` that the parameter state would read as a non-finite float (NaN, infinity,
    or a double beyond the float range), so that parameter falls back to its default as if it
    had no value, and every other NaN double property anywhere in the tree (the framework turns
    properties such as "id" into text, which a NaN double cannot become without undefined
    behaviour). Returns how many properties were removed. */
int removeNonFiniteValues (juce::ValueTree& root);
} // namespace tavo
