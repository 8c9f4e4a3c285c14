#include "analysis/BoundaryPicker.h"

namespace torvex
{

int BoundaryPickerConfig::secondsToFrame (double) const { return 0; }
float BoundaryPickerConfig::frameToSeconds (double) const { return 0.0f; }
int BoundaryPickerConfig::frameCountFor (double) const { return 0; }

BoundaryPickerResult pickSegmentBoundaries (const std::vector<EventStream>&, const BoundaryPickerConfig&, float) { return {}; }
BoundaryPickerResult pickSegmentBoundaries (const std::vector<EventStream>& streams, float duration)
{
    return pickSegmentBoundaries (streams, BoundaryPickerConfig {}, duration);
}

StreamCurveSet buildStreamCurves (const std::vector<EventStream>&, int, const BoundaryPickerConfig&) { return {}; }
std::vector<float> makeImpulseCurve (const std::vector<int>&, int, int) { return {}; }
std::vector<float> combineStreamResponses (const StreamCurveSet&, const BoundaryPickerConfig&) { return {}; }
std::vector<float> rickerWavelet (int, float) { return {}; }
std::vector<float> convolveSame (const std::vector<float>&, const std::vector<float>&) { return {}; }
std::vector<int> topPeakFrames (const std::vector<float>&, int, const BoundaryPickerConfig&) { return {}; }
std::vector<int> selectSpacedBoundaries (const std::vector<int>&, int, const BoundaryPickerConfig&) { return {}; }
std::vector<EventStream> makeEventStreams (const std::vector<float>&, const std::vector<float>&) { return {}; }

} // namespace torvex
