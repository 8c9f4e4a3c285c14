// The product routine shared by the kernel translation units, included after
// <Eigen/Core>. Everything here has internal linkage, so that each unit keeps
// its own instance compiled with its own instruction set: an instance with
// external linkage would be folded into one by the linker.

namespace
{

template <typename Destination, typename Scalar>
void scale_destination (Destination& c, Scalar beta)
{
    // beta 0 overwrites C without reading it, so NaNs or uninitialised
    // memory in C never reach the result.
    if (beta == Scalar (0))
        c.setZero();
    else if (beta != Scalar (1))
        c *= beta;
}

template <typename Scalar>
void multiply (const demucscpp::gemm_kernels::operands<Scalar>& p)
{
    using Matrix = Eigen::Matrix<Scalar, Eigen::Dynamic, Eigen::Dynamic, Eigen::ColMajor>;
    using ConstMap = Eigen::Map<const Matrix, Eigen::Unaligned, Eigen::OuterStride<>>;
    using MutableMap = Eigen::Map<Matrix, Eigen::Unaligned, Eigen::OuterStride<>>;

    MutableMap c (p.c, p.m, p.n, Eigen::OuterStride<> (p.ldc));
    scale_destination (c, p.beta);

    if (p.k == 0 || p.alpha == Scalar (0))
        return;

    const ConstMap a (p.a, p.trans_a ? p.k : p.m, p.trans_a ? p.m : p.k, Eigen::OuterStride<> (p.lda));
    const ConstMap b (p.b, p.trans_b ? p.n : p.k, p.trans_b ? p.k : p.n, Eigen::OuterStride<> (p.ldb));

    // Transposed operands stay views: Eigen's blocked product packs them
    // without a copy.
    if (p.trans_a && p.trans_b)
        c.noalias() += p.alpha * a.transpose() * b.transpose();
    else if (p.trans_a)
        c.noalias() += p.alpha * a.transpose() * b;
    else if (p.trans_b)
        c.noalias() += p.alpha * a * b.transpose();
    else
        c.noalias() += p.alpha * a * b;
}

} // namespace
