#pragma once

#include "neural/LstmNetwork.h"

#include <memory>

// A straightforward fixed-size Eigen version of the plain network: Matrix<float, 160, 42>
// times the input vector, Eigen array ops for the rest, Eigen's own vectorised exp and tanh.
// Built for plain x86-64 in its own unit; the benchmark's "what Eigen gives for free" baseline.
namespace tavo::bench
{
class EigenLstm
{
public:
    explicit EigenLstm (const PlainLstmNetwork& weights); // allocates
    ~EigenLstm();

    void process (const float* in, float* out, int numSamples) noexcept;

private:
    struct Data;
    std::unique_ptr<Data> data;
};
} // namespace tavo::bench
