#pragma once

// The voicing report: every model file of a folder measured against its reference voicing,
// written as docs/voicings.md with its plots in docs/voicings/. Tools only.

#include "Evaluation.h"

#include <string>
#include <vector>

namespace tavo::voicings
{
struct ReportOptions
{
    std::string modelsFolder = "resources/models";
    std::string outputFolder = "docs";
    int threads = 4;
    EvaluationOptions evaluation;
};

struct SlotReport
{
    VoicingInfo info{};
    bool hasModel = false;
    std::string problem;          // why the model could not be measured, when it could not
    VoicingEvaluation evaluation; // reference against itself when there is no model
};

// Measures the eight slots, several at a time.
std::vector<SlotReport> evaluateAll (const ReportOptions&);

// The Markdown text of the report; plots are referenced as voicings/<name>.png.
std::string reportMarkdown (const std::vector<SlotReport>&, const ReportOptions&);

// Writes <output>/voicings.md and <output>/voicings/*.png. Returns an empty string on
// success, otherwise what went wrong.
std::string writeReport (const std::vector<SlotReport>&, const ReportOptions&);

} // namespace tavo::voicings
