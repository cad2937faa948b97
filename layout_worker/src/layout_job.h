// One job as the worker's job process runs it: parse, lay out with "dot",
// then draw the view's picture or make one export format.
#pragma once

#include "layout_worker/protocol.h"

#include <string>

namespace Dendrix::Layout
{

struct JobOutcome
{
    JobStage stage = JobStage::Done;
    ResultFields fields;
};

JobOutcome RunJob(JobKind kind, const RequestFields& request);

} // namespace Dendrix::Layout
