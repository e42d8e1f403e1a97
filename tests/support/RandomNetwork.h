#pragma once

// Random networks of trained-like magnitude, for the kernel tests and the benchmark.

#include "neural/LstmNetwork.h"

#include <memory>
#include <random>

namespace tavo::support
{
template <int N>
std::unique_ptr<LstmNetwork<N>> makeRandomNetwork (unsigned seed)
{
    auto net = std::make_unique<LstmNetwork<N>>();
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> weight (-0.3f, 0.3f);

    for (auto& w : net->gateWeights)
        w = weight (random);
    for (auto& w : net->dense)
        w = weight (random);

    // A few large weights, as trained networks have, so that gates saturate now and then.
    std::uniform_int_distribution<int> anyWeight (0, lstmGateRows * LstmNetwork<N>::numColumns - 1);
    for (int n = 0; n < 24; ++n)
        net->gateWeights[anyWeight (random)] = (n % 2 == 0 ? 1.0f : -1.0f) * (2.0f + 0.25f * static_cast<float> (n));
    net->dense[3] = 1.7f;
    net->dense[lstmHiddenSize] = 0.05f;
    return net;
}
} // namespace tavo::support
