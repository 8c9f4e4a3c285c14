#pragma once

#include <atomic>
#include <optional>
#include <vector>

namespace torvex
{

/** The windows and the penalty of a change search by the Bayesian
    information criterion, all lengths in frames. */
struct BicOptions
{
    /** Window and shift of the coarse search over the whole sequence. */
    int size1 = 200, inc1 = 60;
    /** Window around a coarse change, and how far the fine search may move
        that change. */
    int size2 = 300, inc2 = 20;
    /** Segments shorter than this are merged into a neighbour. */
    int minLength = 50;
    /** Weight of the model-complexity penalty. */
    double cpw = 0.5;
};

/** Change points in a sequence of feature vectors, each stretch between two
    changes modelled by one full-covariance Gaussian (Chen and
    Gopalakrishnan's ΔBIC test).

    A split at frame i of the stretch [a, b) counts as a change when

        ΔBIC = ½ (n log|Σ| - n₁ log|Σ₁| - n₂ log|Σ₂|) - cpw · ½ (d + d(d+1)/2) log n

    is positive, where n, n₁ = i - a and n₂ = b - i are frame counts and Σ,
    Σ₁, Σ₂ the maximum-likelihood covariances of [a, b), [a, i) and [i, b).
    A small constant is added to every covariance's diagonal, so that a
    constant stretch (silence, a steady tone) still has a finite,
    positive-definite model.

    The search runs in three passes: a coarse window slides over the
    sequence and stops at the best split whose ΔBIC is positive; each such
    change is then re-placed by the best split of a larger window centred on
    it; last, every change whose ΔBIC over its two neighbouring segments is
    not positive is removed, and so is one end of every segment shorter than
    minLength. Sums of the features and of their outer products are
    accumulated per window, so each candidate split costs one small
    determinant whatever the window's length. */
class BicSegmentation
{
public:
    /** features holds numFrames rows of dimension values, and must outlive
        this object. Throws std::invalid_argument when the rows are not
        whole or an option is out of range. */
    BicSegmentation (const std::vector<float>& features, int dimension, const BicOptions& options);

    /** Frame indices of the segmentation, ascending: 0, the changes, and
        the last frame. Nothing when the abandon flag was raised, which is
        tested at every window position. */
    std::optional<std::vector<int>> run (const std::atomic<bool>* abandon) const;

    /** ΔBIC of splitting the frames [begin, end) at split. */
    double deltaBic (int begin, int split, int end) const;

private:
    class Window;

    std::optional<std::vector<int>> coarseChanges (const std::atomic<bool>* abandon) const;
    std::optional<std::vector<int>> refineChanges (const std::vector<int>& coarse, const std::atomic<bool>* abandon) const;
    std::optional<std::vector<int>> validate (std::vector<int> boundaries, const std::atomic<bool>* abandon) const;

    const std::vector<float>& features;
    int dimension, numFrames;
    BicOptions options;
};

} // namespace torvex
