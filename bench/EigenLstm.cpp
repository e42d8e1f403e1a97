/*
 * Runs the LSTM one sample at a time, copying the weights once so that process works on its own
 * fixed-size storage. The hidden output goes back into z and c persists, so consecutive calls
 * continue one stream.
 */
#include "EigenLstm.h"

#include <Eigen/Core>

namespace tavo::bench
{
struct EigenLstm::Data
{
    EIGEN_MAKE_ALIGNED_OPERATOR_NEW

    Eigen::Matrix<float, lstmGateRows, PlainLstmNetwork::numColumns> gateWeights;
    Eigen::Matrix<float, PlainLstmNetwork::numColumns, 1> z;
    Eigen::Array<float, lstmHiddenSize, 1> c;
    Eigen::Matrix<float, lstmHiddenSize, 1> dense;
    float denseBias = 0.0f;
};

EigenLstm::EigenLstm (const PlainLstmNetwork& weights) : data (new Data)
{
    data->gateWeights = Eigen::Map<const Eigen::Matrix<float, lstmGateRows, PlainLstmNetwork::numColumns>> (weights.gateWeights);
    data->z.setZero();
    // Set once: process rewrites only entry 0 and the hidden entries from 1, so the bias input
    // stays 1.
    data->z (PlainLstmNetwork::biasColumn) = 1.0f;
    data->c.setZero();
    data->dense = Eigen::Map<const Eigen::Matrix<float, lstmHiddenSize, 1>> (weights.dense);
    data->denseBias = weights.denseBias();
}

EigenLstm::~EigenLstm() = default;

void EigenLstm::process (const float* in, float* out, int numSamples) noexcept
{
    auto& d = *data;

    for (int n = 0; n < numSamples; ++n)
    {
        const float x = in[n];
        d.z (0) = x;

        const Eigen::Matrix<float, lstmGateRows, 1> a = d.gateWeights * d.z;
        // With 160 gate rows and hidden size 40, rows 0-119 take the sigmoid and rows 120-159 the
        // tanh.
        const Eigen::Array<float, 3 * lstmHiddenSize, 1> s = 1.0f / (1.0f + (-a.head<3 * lstmHiddenSize>().array()).exp());
        const Eigen::Array<float, lstmHiddenSize, 1> g = a.tail<lstmHiddenSize>().array().tanh();

        d.c = s.segment<lstmHiddenSize> (0) * d.c + s.segment<lstmHiddenSize> (lstmHiddenSize) * g;
        // Needs the c just updated, not the previous sample's.
        const Eigen::Array<float, lstmHiddenSize, 1> h = s.segment<lstmHiddenSize> (2 * lstmHiddenSize) * d.c.tanh();
        d.z.segment<lstmHiddenSize> (1) = h.matrix();

        out[n] = d.dense.dot (h.matrix()) + d.denseBias + x;
    }
}
} // namespace tavo::bench
