#pragma once

// A straightforward scalar transcription of the network step and its two activation
// approximations, written for reading, not speed. Tests compare the kernels against it and the
// benchmark uses it as its slowest baseline. Compiled with the baseline instruction set only.

#include "neural/LstmNetwork.h"

#include <cstdint>
#include <cstring>

namespace tavo::reference
{
inline float powerOfTwo (int k) noexcept // 2^k for -126 <= k <= 127
{
    const auto bits = static_cast<std::uint32_t> (k + 127) << 23;
    float result;
    std::memcpy (&result, &bits, sizeof result);
    return result;
}

// Logistic function through the Cephes-style exp approximation of the vectorised float exp.
inline float sigmoid (float a) noexcept
{
    const float t = -a;

    if (t < -104.0f)
        return 1.0f;

    const float tc = t > 88.723f ? 88.723f : t; // a NaN t fails the comparison and stays NaN
    // floor() written out so this header needs no <cmath>; NaN in, NaN out (a NaN has no
    // integer to convert to: the cast is undefined for it)
    const float mArg = tc * 1.44269502f + 0.5f;
    float mFloor = mArg;
    if (mArg == mArg)
    {
        mFloor = static_cast<float> (static_cast<long long> (mArg));
        if (mFloor > mArg)
            mFloor -= 1.0f;
    }

    float r = mFloor * -0.693359375f + tc;
    r = mFloor * 0.000212194442f + r;
    const float r2 = r * r;
    const float u = (0.00137449638f * r2 + 0.0416696519f) * r2 + 0.499999881f;
    const float p = (0.00836894475f * r2 + 0.166665182f) * r + u;
    float e = p * r2 + (r + 1.0f);

    if (mArg == mArg)
    {
        int mi = static_cast<int> (mFloor);
        mi = mi < -278 ? -278 : (mi > 278 ? 278 : mi);
        const int k = mi >> 2;
        const float factor = powerOfTwo (k);
        e = e * factor;
        e = e * factor;
        e = e * factor;
        e = e * powerOfTwo (mi - 3 * k);
    }

    const float larger = t > e ? t : e; // NaN when t is NaN (e is then NaN too)
    return 1.0f / (1.0f + larger);
}

// Rational tanh approximation of the vectorised float tanh.
inline float tanh (float v) noexcept
{
    const float clamped = v > 7.90531111f ? 7.90531111f : (v < -7.90531111f ? -7.90531111f : v);
    const float magnitude = v < 0.0f ? -v : v;

    if (magnitude < 0.0004f)
        return clamped;

    const float x2 = clamped * clamped;
    const float p = clamped * ((((((-2.76076837e-16f * x2 + 2.00018794e-13f) * x2 - 8.60467184e-11f) * x2 + 5.12229725e-08f) * x2 + 1.48572235e-05f) * x2 + 6.37261954e-04f) * x2 + 4.89352457e-03f);
    const float q = ((1.19825836e-06f * x2 + 1.18534706e-04f) * x2 + 2.26843474e-03f) * x2 + 4.89352504e-03f;
    return p / q;
}

// One step: z[0..n-1] = inputs, a = F z, gates, c, h, y. Returns y + inputs[0].
template <int N>
float step (LstmNetwork<N>& net, const float* inputs) noexcept
{
    for (int j = 0; j < N; ++j)
        net.z[j] = inputs[j];

    for (int r = 0; r < lstmGateRows; ++r)
    {
        float acc = 0.0f;
        for (int j = 0; j < LstmNetwork<N>::numColumns; ++j)
            acc += net.column (j)[r] * net.z[j];
        net.gates[r] = acc;
    }

    for (int r = 0; r < 3 * lstmHiddenSize; ++r)
        net.gates[r] = sigmoid (net.gates[r]);
    for (int r = 3 * lstmHiddenSize; r < lstmGateRows; ++r)
        net.gates[r] = reference::tanh (net.gates[r]);

    const float* f = net.gates;
    const float* i = net.gates + lstmHiddenSize;
    const float* o = net.gates + 2 * lstmHiddenSize;
    const float* g = net.gates + 3 * lstmHiddenSize;

    for (int k = 0; k < lstmHiddenSize; ++k)
    {
        net.c[k] = f[k] * net.c[k] + i[k] * g[k];
        net.h[k] = o[k] * reference::tanh (net.c[k]);
        net.z[N + k] = net.h[k];
    }

    float y = 0.0f;
    for (int k = 0; k < lstmHiddenSize; ++k)
        y += net.dense[k] * net.h[k];
    y += net.denseBias() * 1.0f;

    net.output = y;
    return y + inputs[0];
}

} // namespace tavo::reference
