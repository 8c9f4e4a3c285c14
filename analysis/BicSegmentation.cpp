#include "analysis/BicSegmentation.h"

#include "analysis/AudioLoader.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace torvex
{

namespace
{
    /** Added to every covariance's diagonal (squared feature units): far
        below the spread of real material, large enough that a constant
        stretch keeps a positive-definite model. */
    constexpr double diagonalLoad = 1.0e-3;

    /** Each side of a candidate split holds at least this many frames per
        feature dimension. A covariance estimated from barely more frames
        than dimensions has a determinant far below the true one, which
        inflates deltaBic next to a window's ends and reads stationary material
        as a string of changes. */
    constexpr int framesPerDimension = 2;

    /** n log|S| of n frames from their sum and the upper triangle of the
        sum of their outer products (both about one reference point), by
        Cholesky factorisation in `scratch` (d * d values). The diagonal
        load keeps every pivot positive; a pivot lost to rounding is held at
        the load rather than giving NaN. */
    double weightedLogDeterminant (int d, int n, const double* sum, const double* product, double* scratch)
    {
        for (int k = 0, p = 0; k < d; ++k)
        {
            const auto meanK = sum[k] / n;

            for (int l = k; l < d; ++l, ++p)
            {
                auto c = product[p] / n - meanK * (sum[l] / n);

                if (k == l)
                    c = std::max (c, 0.0) + diagonalLoad;

                scratch[k * d + l] = c;
                scratch[l * d + k] = c;
            }
        }

        double logDeterminant = 0.0;

        for (int j = 0; j < d; ++j)
        {
            auto pivot = scratch[j * d + j];

            for (int k = 0; k < j; ++k)
                pivot -= scratch[j * d + k] * scratch[j * d + k];

            pivot = std::sqrt (std::max (pivot, diagonalLoad));
            scratch[j * d + j] = pivot;
            logDeterminant += 2.0 * std::log (pivot);

            for (int i = j + 1; i < d; ++i)
            {
                auto value = scratch[i * d + j];

                for (int k = 0; k < j; ++k)
                    value -= scratch[i * d + k] * scratch[j * d + k];

                scratch[i * d + j] = value / pivot;
            }
        }

        return n * logDeterminant;
    }

    double penaltyFor (int dimension, int frames, double weight)
    {
        const auto parameters = dimension + 0.5 * dimension * (dimension + 1);
        return weight * 0.5 * parameters * std::log ((double) frames);
    }
}

/** Running sums over one stretch of frames, centred on the stretch's mean
    so that the covariances lose no precision to large feature offsets. */
class BicSegmentation::Window
{
public:
    Window (const BicSegmentation& owner, int windowBegin, int windowEnd)
        : d (owner.dimension), begin (windowBegin), length (windowEnd - windowBegin),
          triangle (d * (d + 1) / 2),
          sums ((size_t) (length + 1) * (size_t) d, 0.0),
          products ((size_t) (length + 1) * (size_t) triangle, 0.0),
          sum ((size_t) d), product ((size_t) triangle), scratch ((size_t) (d * d))
    {
        std::vector<double> mean ((size_t) d, 0.0), x ((size_t) d);

        for (int t = 0; t < length; ++t)
            for (int k = 0; k < d; ++k)
                mean[(size_t) k] += owner.features[(size_t) (begin + t) * (size_t) d + (size_t) k];

        for (auto& m : mean)
            m /= std::max (length, 1);

        for (int t = 0; t < length; ++t)
        {
            const auto* row = owner.features.data() + (size_t) (begin + t) * (size_t) d;

            for (int k = 0; k < d; ++k)
                x[(size_t) k] = row[k] - mean[(size_t) k];

            const auto* sumBefore = sums.data() + (size_t) t * (size_t) d;
            auto* sumAfter = sums.data() + (size_t) (t + 1) * (size_t) d;
            const auto* productBefore = products.data() + (size_t) t * (size_t) triangle;
            auto* productAfter = products.data() + (size_t) (t + 1) * (size_t) triangle;

            for (int k = 0, p = 0; k < d; ++k)
            {
                sumAfter[k] = sumBefore[k] + x[(size_t) k];

                for (int l = k; l < d; ++l, ++p)
                    productAfter[p] = productBefore[p] + x[(size_t) k] * x[(size_t) l];
            }
        }
    }

    /** n log|S| of the frames [from, to), absolute indices inside the window. */
    double weightedLogDeterminant (int from, int to)
    {
        const auto i = (size_t) (from - begin), j = (size_t) (to - begin);

        for (size_t k = 0; k < sum.size(); ++k)
            sum[k] = sums[j * (size_t) d + k] - sums[i * (size_t) d + k];

        for (size_t p = 0; p < product.size(); ++p)
            product[p] = products[j * (size_t) triangle + p] - products[i * (size_t) triangle + p];

        return torvex::weightedLogDeterminant (d, to - from, sum.data(), product.data(), scratch.data());
    }

    /** deltaBic of every split in [first, last]; the best one and its value. */
    std::pair<int, double> bestSplit (int first, int last, double penalty)
    {
        const auto end = begin + length;
        const auto whole = weightedLogDeterminant (begin, end);
        std::pair<int, double> best { -1, -std::numeric_limits<double>::infinity() };

        for (int split = first; split <= last; ++split)
        {
            const auto value = 0.5 * (whole - weightedLogDeterminant (begin, split) - weightedLogDeterminant (split, end))
                               - penalty;

            if (value > best.second)
                best = { split, value };
        }

        return best;
    }

private:
    int d, begin, length, triangle;
    std::vector<double> sums, products;
    /** One stretch's sums and covariance, reused by every candidate. */
    std::vector<double> sum, product, scratch;
};

BicSegmentation::BicSegmentation (const std::vector<float>& featureRows, int featureDimension, const BicOptions& bicOptions)
    : features (featureRows), dimension (featureDimension), options (bicOptions)
{
    if (dimension < 1 || features.size() % (size_t) dimension != 0)
        throw std::invalid_argument ("features do not hold whole rows");

    if (options.size1 < 2 || options.inc1 < 1 || options.size2 < 2 || options.inc2 < 0 || options.minLength < 1
        || ! (options.cpw >= 0.0))
        throw std::invalid_argument ("BIC options out of range");

    numFrames = (int) (features.size() / (size_t) dimension);
}

double BicSegmentation::deltaBic (int begin, int split, int end) const
{
    if (begin < 0 || split <= begin || end <= split || end > numFrames)
        throw std::invalid_argument ("a split must lie inside its stretch of frames");

    // Whole segments may be long: their sums are accumulated in two passes
    // (the mean, then the moments about it) rather than kept per frame.
    const auto d = (size_t) dimension, triangle = d * (d + 1) / 2;
    std::vector<double> mean (d, 0.0), x (d), scratch (d * d);
    std::vector<double> sum[2] = { std::vector<double> (d, 0.0), std::vector<double> (d, 0.0) };
    std::vector<double> product[2] = { std::vector<double> (triangle, 0.0), std::vector<double> (triangle, 0.0) };

    for (int t = begin; t < end; ++t)
        for (size_t k = 0; k < d; ++k)
            mean[k] += features[(size_t) t * d + k];

    for (auto& m : mean)
        m /= std::max (end - begin, 1);

    for (int t = begin; t < end; ++t)
    {
        const auto side = t < split ? 0 : 1;

        for (size_t k = 0; k < d; ++k)
            x[k] = features[(size_t) t * d + k] - mean[k];

        for (size_t k = 0, p = 0; k < d; ++k)
        {
            sum[side][k] += x[k];

            for (size_t l = k; l < d; ++l, ++p)
                product[side][p] += x[k] * x[l];
        }
    }

    std::vector<double> wholeSum (d), wholeProduct (triangle);

    for (size_t k = 0; k < d; ++k)
        wholeSum[k] = sum[0][k] + sum[1][k];

    for (size_t p = 0; p < triangle; ++p)
        wholeProduct[p] = product[0][p] + product[1][p];

    const auto whole = weightedLogDeterminant (dimension, end - begin, wholeSum.data(), wholeProduct.data(), scratch.data());
    const auto left = weightedLogDeterminant (dimension, split - begin, sum[0].data(), product[0].data(), scratch.data());
    const auto right = weightedLogDeterminant (dimension, end - split, sum[1].data(), product[1].data(), scratch.data());

    return 0.5 * (whole - left - right) - penaltyFor (dimension, end - begin, options.cpw);
}

std::optional<std::vector<int>> BicSegmentation::coarseChanges (const std::atomic<bool>* abandon) const
{
    const auto margin = framesPerDimension * dimension;
    std::vector<int> changes;

    for (int start = 0; start + 2 * margin <= numFrames;)
    {
        if (isAbandoned (abandon))
            return std::nullopt;

        const auto end = std::min (start + options.size1, numFrames);

        if (end - start >= 2 * margin)
        {
            Window window (*this, start, end);
            const auto [split, value] = window.bestSplit (start + margin, end - margin,
                                                          penaltyFor (dimension, end - start, options.cpw));

            if (value > 0.0)
            {
                changes.push_back (split);
                start = split;
                continue;
            }
        }

        if (end == numFrames)
            break;

        start += options.inc1;
    }

    return changes;
}

std::optional<std::vector<int>> BicSegmentation::refineChanges (const std::vector<int>& coarse,
                                                                const std::atomic<bool>* abandon) const
{
    const auto margin = framesPerDimension * dimension;
    std::vector<int> changes;

    for (size_t k = 0; k < coarse.size(); ++k)
    {
        if (isAbandoned (abandon))
            return std::nullopt;

        // The window reaches back no further than the change placed before
        // it, but may pass the next coarse change: a coarse change found at
        // the end of its window is often a late copy of one just after it,
        // and stopping there would hold this one away from the true place.
        const auto change = coarse[k];
        const auto previous = changes.empty() ? 0 : changes.back();
        const auto begin = std::max (previous, change - options.size2 / 2);
        const auto end = std::min (numFrames, change + options.size2 / 2);
        const auto first = std::max (begin + margin, change - options.inc2);
        const auto last = std::min (end - margin, change + options.inc2);
        auto refined = change;

        if (first <= last)
        {
            Window window (*this, begin, end);
            refined = window.bestSplit (first, last, penaltyFor (dimension, end - begin, options.cpw)).first;
        }

        if (refined > previous)
            changes.push_back (refined);
    }

    return changes;
}

std::optional<std::vector<int>> BicSegmentation::validate (std::vector<int> boundaries,
                                                           const std::atomic<bool>* abandon) const
{
    // boundaries runs from 0 to numFrames; only the inner ones may go.
    std::vector<int> kept { boundaries.front() };

    for (size_t k = 1; k + 1 < boundaries.size(); ++k)
    {
        if (isAbandoned (abandon))
            return std::nullopt;

        if (deltaBic (kept.back(), boundaries[k], boundaries[k + 1]) > 0.0)
            kept.push_back (boundaries[k]);
    }

    kept.push_back (boundaries.back());

    for (size_t k = 0; k + 1 < kept.size();)
    {
        if (isAbandoned (abandon))
            return std::nullopt;

        if (kept.size() == 2 || kept[k + 1] - kept[k] >= options.minLength)
        {
            ++k;
            continue;
        }

        // Merge the short segment into the neighbour it resembles more: the
        // boundary with the smaller deltaBic goes.
        const auto isFirst = k == 0, isLast = k + 2 == kept.size();
        auto removeLeft = isLast;

        if (! isFirst && ! isLast)
            removeLeft = deltaBic (kept[k - 1], kept[k], kept[k + 1]) < deltaBic (kept[k], kept[k + 1], kept[k + 2]);

        if (removeLeft)
        {
            kept.erase (kept.begin() + (std::ptrdiff_t) k);
            k = k > 0 ? k - 1 : 0;
        }
        else
        {
            kept.erase (kept.begin() + (std::ptrdiff_t) k + 1);
        }
    }

    return kept;
}

std::optional<std::vector<int>> BicSegmentation::run (const std::atomic<bool>* abandon) const
{
    if (numFrames == 0)
        return std::vector<int>();

    const auto coarse = coarseChanges (abandon);

    if (! coarse.has_value())
        return std::nullopt;

    const auto fine = refineChanges (*coarse, abandon);

    if (! fine.has_value())
        return std::nullopt;

    std::vector<int> boundaries { 0 };
    boundaries.insert (boundaries.end(), fine->begin(), fine->end());
    boundaries.push_back (numFrames);

    auto valid = validate (std::move (boundaries), abandon);

    if (! valid.has_value())
        return std::nullopt;

    // The segmentation ends on the last frame's index, not one past it.
    valid->back() = numFrames - 1;

    if (valid->size() > 1 && (*valid)[valid->size() - 2] == valid->back())
        valid->pop_back();

    return valid;
}

} // namespace torvex
