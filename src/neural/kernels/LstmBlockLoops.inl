// The block loops around a kernel's single step, shared by every kernel file.
//
// Include this inside the kernel's anonymous namespace, after its `step (LstmNetwork<N>&)`
// template (which reads z[0 .. N-1] and returns y): the loops are then compiled for that file's
// instruction set and have internal linkage, like everything else in a kernel file.

// Not inlined into the pair, so that both run the very same machine code.
[[gnu::noinline]] void processPlain (PlainLstmNetwork& net, const float* in, float* out, int numSamples) noexcept
{
    for (int n = 0; n < numSamples; ++n)
    {
        const float x = in[n];
        net.z[0] = x;
        out[n] = step (net) + x;
    }
}

// The ramp is computed unfused on every path, so the conditioning values are bit-identical
// across instruction sets.
void processConditioned (ConditionedLstmNetwork& net, const float* in, const LstmConditionRamp& ramp, float* out, int numSamples) noexcept
{
    for (int n = 0; n < numSamples; ++n)
    {
        const float x = in[n];
        net.z[0] = x;
        net.z[1] = ramp.ramping ? ramp.start + static_cast<float> (n + 1) * ramp.step : ramp.value;
        out[n] = step (net) + x;
    }
}

// Interleaving the two channels sample by sample measured slower (AVX paths, about 1.25-1.4x)
// or no faster (baseline) than two separate calls: the two gate matrices do not fit in L1
// together. So the pair is two calls.
void processPlainPair (PlainLstmNetwork& a, PlainLstmNetwork& b, const float* inA, float* outA, const float* inB, float* outB, int numSamples) noexcept
{
    processPlain (a, inA, outA, numSamples);
    processPlain (b, inB, outB, numSamples);
}
