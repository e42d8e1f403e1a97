#pragma once

// State blobs written byte by byte in the framework's binary value-tree format (as
// OutputStream, var and ValueTree write them), and the largest crafted shapes a hostile host or
// file could hand over: each of them at most maximumStateBlobSize bytes. The tests check what
// the scan makes of them; the benchmark times them.

#include "core/StateBlob.h"

#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace tavo::testing
{
using Bytes = std::vector<unsigned char>;

inline void appendCompressedInt (Bytes& out, long long value)
{
    auto magnitude = (unsigned long long) (value < 0 ? -value : value);
    Bytes digits;
    for (; magnitude > 0; magnitude >>= 8)
        digits.push_back ((unsigned char) (magnitude & 0xff));
    out.push_back ((unsigned char) (digits.size() | (value < 0 ? 0x80u : 0u)));
    out.insert (out.end(), digits.begin(), digits.end());
}

inline void appendString (Bytes& out, const char* text)
{
    out.insert (out.end(), text, text + std::strlen (text) + 1);
}

inline void append (Bytes& out, const Bytes& piece)
{
    out.insert (out.end(), piece.begin(), piece.end());
}

inline Bytes bytesOf (std::initializer_list<Bytes> pieces)
{
    Bytes out;
    for (const auto& p : pieces)
        append (out, p);
    return out;
}

inline Bytes str (const char* text)
{
    Bytes out;
    appendString (out, text);
    return out;
}

inline Bytes num (long long value)
{
    Bytes out;
    appendCompressedInt (out, value);
    return out;
}

inline Bytes raw (std::initializer_list<int> values)
{
    Bytes out;
    for (auto v : values)
        out.push_back ((unsigned char) v);
    return out;
}

// var values.
inline Bytes doubleValue (double x)
{
    Bytes out = bytesOf ({num (9), raw ({4})});
    unsigned char b[8];
    std::memcpy (b, &x, 8);
    out.insert (out.end(), b, b + 8);
    return out;
}

inline Bytes stringValue (const std::string& text)
{
    Bytes out = num ((long long) text.size() + 2);
    out.push_back (5);
    appendString (out, text.c_str());
    return out;
}

// A short distinct name for every index: letters and digits, never empty.
inline std::string nameFor (int index)
{
    static const char symbols[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string name;
    do
    {
        name += symbols[index % 62];
        index /= 62;
    } while (index > 0);
    return name;
}

// One parameter child as the processor writes it.
inline Bytes parameterChild (const char* id, double value, const Bytes& extraProperties = {}, int numExtra = 0)
{
    return bytesOf ({str ("PARAM"), num (2 + numExtra), str ("id"), stringValue (id), str ("value"), doubleValue (value),
        extraProperties, num (0)});
}

struct CraftedState
{
    const char* name;
    Bytes bytes;
};

// The slow shapes: each fills the size cap with what makes the framework's reader (or a pass
// over the tree) slowest per byte. All of them lie beyond the scan's bounds.
inline std::vector<CraftedState> slowStateShapes()
{
    const auto cap = maximumStateBlobSize;
    std::vector<CraftedState> shapes;

    // Root properties with distinct short names and void values, then the parameter children
    // (every name lands in the framework's string pool and the property list, each a search).
    {
        const auto tail = bytesOf ({num (1), parameterChild ("driveKnob", 1.2)});
        Bytes props;
        int n = 0;
        while (true)
        {
            auto one = str (nameFor (n).c_str());
            one.push_back (0); // void value
            if (5 + 5 + props.size() + one.size() + tail.size() > cap)
                break;
            append (props, one);
            ++n;
        }
        shapes.push_back ({"root properties", bytesOf ({str ("TAVO"), num (n), props, tail})});
    }

    // The same inside one parameter's child.
    {
        Bytes props;
        int n = 0;
        while (true)
        {
            auto one = str (nameFor (n).c_str());
            one.push_back (0);
            if (60 + props.size() + one.size() > cap)
                break;
            append (props, one);
            ++n;
        }
        shapes.push_back ({"properties of one parameter",
            bytesOf ({str ("TAVO"), num (0), num (1), parameterChild ("driveKnob", 1.2, props, n)})});
    }

    // The same parameter child over and over (the last one wins in the framework).
    {
        const auto child = parameterChild ("driveKnob", 1.2);
        const auto count = (int) ((cap - 16) / child.size());
        Bytes children;
        for (int i = 0; i < count; ++i)
            append (children, child);
        shapes.push_back ({"duplicate parameter children", bytesOf ({str ("TAVO"), num (0), num (count), children})});
    }

    // Trees of trees: a root with 64 children, each with 64 children and so on, all of them
    // empty below, as many as fit (every tree an allocation and a type name).
    {
        Bytes leaf = bytesOf ({str ("A"), num (0), num (0)});
        Bytes level1 = bytesOf ({str ("B"), num (0), num (64)});
        for (int i = 0; i < 64; ++i)
            append (level1, leaf);
        const auto count = (int) ((cap - 16) / level1.size());
        Bytes children;
        for (int i = 0; i < count; ++i)
            append (children, level1);
        shapes.push_back ({"trees of trees", bytesOf ({str ("TAVO"), num (0), num (count), children})});
    }

    // One array of empty strings with no terminator (a byte count of 1, the type, nothing more),
    // exactly 1 MiB in all.
    {
        const auto head = bytesOf ({str ("TAVO"), num (1), str ("a")});
        const Bytes element = bytesOf ({num (1), raw ({5})});
        // head, array byte count (4 bytes + head byte), marker, element count (4 + 1), elements,
        // child count
        const auto count = (int) ((cap - head.size() - 5 - 1 - 5 - 1) / element.size());
        Bytes body = num (count);
        for (int i = 0; i < count; ++i)
            append (body, element);
        auto bytes = bytesOf ({head, num ((long long) body.size() + 1), raw ({7}), body, num (0)});
        bytes.resize (cap, 0); // the rest is ignored by the reader
        shapes.push_back ({"array of unterminated empty strings", bytes});
    }

    // Text with no zero byte anywhere: the scan walks all of it as a type name before it finds
    // no end (values it skips by their length, names it cannot).
    shapes.push_back ({"text without a terminator", Bytes (cap, 'T')});
    return shapes;
}

// The slowest state the scan lets through, as far as we can make it: every bound at its limit
// (trees, properties per tree and in all, distinct names, array elements, nesting) with the
// 13 parameters, and the rest of the size cap in long strings.
inline Bytes slowestAcceptedState()
{
    const char* const ids[] = {"intrimKnob", "outtrimKnob", "drymixKnob", "driveKnob", "outPKnob", "lpKnob", "hpKnob",
        "ultraButton", "powerButton", "AGButton", "CLButton", "OVDButton", "HPSButton"};

    int nameIndex = 0;
    int propertiesLeft = maximumStateProperties;
    const auto properties = [&] (int count, std::size_t valueBytes)
    {
        Bytes out;
        for (int i = 0; i < count; ++i)
        {
            append (out, str (("p" + nameFor (nameIndex++)).c_str()));
            append (out, stringValue (std::string (valueBytes, 'x')));
        }
        propertiesLeft -= count;
        return out;
    };

    // 13 parameter children and 48 more children with 4 grandchildren each: 1 + 13 + 48 + 192
    // = 254 trees, each with as many properties as the total allows.
    const int extraChildren = 48, grandchildren = 4;
    const int perTree = maximumStateProperties / maximumStateTrees;
    Bytes children;
    for (const auto* id : ids)
    {
        append (children, parameterChild (id, 0.5, properties (perTree - 2, 8), perTree - 2));
        propertiesLeft -= 2; // "id" and "value"
    }
    for (int c = 0; c < extraChildren; ++c)
    {
        Bytes grand;
        for (int g = 0; g < grandchildren; ++g)
            append (grand, bytesOf ({str (("T" + nameFor (nameIndex++)).c_str()), num (perTree), properties (perTree, 8), num (0)}));
        append (children, bytesOf ({str (("C" + nameFor (nameIndex++)).c_str()), num (perTree), properties (perTree, 8), num (grandchildren), grand}));
    }

    // Arrays nested to the limit (the root's property counts as the first level), the innermost
    // holding all the elements the bound leaves, void values.
    const int levels = maximumStateNesting - 1;
    const int innermost = maximumStateArrayElements - (levels - 1);
    Bytes body = num (innermost);
    body.resize (body.size() + (std::size_t) innermost, 0);
    Bytes array = bytesOf ({num ((long long) body.size() + 1), raw ({7}), body});
    for (int level = 1; level < levels; ++level)
    {
        const auto inner = bytesOf ({num (1), array});
        array = bytesOf ({num ((long long) inner.size() + 1), raw ({7}), inner});
    }

    // The root: the rest of the properties, the arrays, and a string that fills the size cap.
    const int rootProperties = propertiesLeft;
    auto rootProps = properties (rootProperties - 2, 8);
    append (rootProps, bytesOf ({str ("arrays"), array}));
    const auto numChildren = (long long) std::size (ids) + extraChildren;
    const auto build = [&] (std::size_t textLength)
    {
        return bytesOf ({str ("TAVO"), num (rootProperties), rootProps, str ("long"), stringValue (std::string (textLength, 'y')),
            num (numChildren), children});
    };
    return build (maximumStateBlobSize - build (0).size() - 2);
}
} // namespace tavo::testing
