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
    /** Window centred on a coarse change, and how far the fine search may
        move that change. */
    int size2 = 300, inc2 = 20;
    /** Segments shorter than this are merged into a neighbour. */
    int minLength = 50;
    /** Weight of the model-complexity penalty. */
    double cpw = 0.5;
};

/** Change points in a sequence of feature vectors, each stretch between two
    changes modelled by one full-covariance Gaussian (Chen and
    Gopalakrishnan's test by the Bayesian information criterion).

    A split at frame i of the stretch [a, b) counts as a change when

        deltaBic = (n log|S| - n1 log|S1| - n2 log|S2|) / 2 - cpw (d + d (d + 1) / 2) log (n) / 2

    is positive, where n = b - a, n1 = i - a and n2 = b - i are frame
    counts, d the dimension, and S, S1, S2 the maximum-likelihood
    covariances of [a, b), [a, i) and [i, b).
    A small constant is added to every covariance's diagonal, so that a
    constant stretch (silence, a steady tone) still has a finite,
    positive-definite model.

    The search runs in three passes. A coarse window of size1 frames slides
    by inc1; when its best split has a positive deltaBic that split is a change
    and the next window starts there. Each change is then moved to the best
    split within inc2 frames of it, judged in a window of size2 frames
    centred on it. Last, every change whose deltaBic over its two neighbouring
    segments is not positive is removed, and every segment shorter than
    minLength is merged into the neighbour it resembles more. Every
    candidate split keeps at least two frames per dimension on either side.

    Prefix sums of the features and of their outer products are kept per
    window, so each candidate costs one small determinant; memory grows with
    the window, not with the sequence. Runs on the caller's thread. */
class BicSegmentation
{
public:
    /** features holds numFrames rows of dimension values, and must outlive
        this object. Throws std::invalid_argument when the rows are not
        whole or an option is out of range. */
    BicSegmentation (const std::vector<float>& features, int dimension, const BicOptions& options);

    /** Frame indices of the segmentation, ascending: 0, the changes, and
        the last frame (empty without frames). Nothing when the abandon flag
        was raised, which is tested at every window position. */
    std::optional<std::vector<int>> run (const std::atomic<bool>* abandon) const;

    /** deltaBic of splitting the frames [begin, end) at split; throws
        std::invalid_argument unless begin < split < end within the frames. */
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
