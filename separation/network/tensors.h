#pragma once

#include <unsupported/Eigen/CXX11/Tensor>

#include <Eigen/Core>

#include <stdexcept>
#include <string>

/** The tensor types of the stem-separation network: single precision,
    column-major (the first index runs fastest), 64-bit sizes. A
    frequency-branch activation is (channels, frequency rows, frames), a
    time-branch activation (1, channels, samples), a transformer sequence
    (1, positions, features). */
namespace demucscpp
{

using tensor1 = Eigen::Tensor<float, 1>;
using tensor3 = Eigen::Tensor<float, 3>;
using tensor4 = Eigen::Tensor<float, 4>;

/** A layer was called with shapes or arguments it cannot take: a wrong
    channel count, weight shape or bias length, a layer index outside 0..3,
    an odd gated dimension. Thrown instead of ending the process, so that a
    separation fails and the program lives on. */
class network_error : public std::runtime_error
{
public:
    explicit network_error (const std::string& what) : std::runtime_error (what) {}
};

} // namespace demucscpp
