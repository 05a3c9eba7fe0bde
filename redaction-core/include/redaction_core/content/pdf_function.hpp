#pragma once
// PDF functions (sampled, exponential, stitching and PostScript calculator) as the tint transforms of
// Separation and DeviceN colour spaces use them: parsed once from their dictionary or stream, then
// evaluated for a colour. Inputs are clipped to /Domain and outputs to /Range (when given).
//
// Everything here is bounded: the sample table, the calculator program and its operand stack, and the
// nesting of stitching functions all have limits, and a function that is malformed, over a limit, or whose
// evaluation hits an error (a division by zero, a type error, a stack underflow, a non-finite result)
// gives no answer rather than a guess.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "saprel/document.hpp"
#include "saprel/object.hpp"

namespace redaction_core::content {

// Inputs and outputs of one function (a DeviceN space has at most 32 colourants).
inline constexpr std::size_t kMaxFunctionInputs = 32;
inline constexpr std::size_t kMaxFunctionOutputs = 32;
// A sampled function interpolates between 2^m table entries, so it may take fewer inputs.
inline constexpr std::size_t kMaxSampledInputs = 12;
// Sample values (table entries times outputs) read for all sampled functions of one parse together.
inline constexpr std::uint64_t kMaxSampleValues = 65536;
// Decoded bytes of calculator programs and instructions they compile to (for all the calculators of one
// parse together), the operand stack and the nesting of procedures.
inline constexpr std::uint64_t kMaxCalculatorBytes = 65536;
inline constexpr std::size_t kMaxCalculatorInstructions = 16384;
inline constexpr std::size_t kMaxCalculatorStack = 100;
inline constexpr std::size_t kMaxCalculatorNesting = 32;
// Stitching functions nest at most this deep, and one parse reads at most so many functions in all.
inline constexpr unsigned kMaxFunctionDepth = 8;
inline constexpr std::size_t kMaxFunctionCount = 256;

struct PdfFunction;

// The function `object` stands for (a dictionary or stream, possibly through a reference), or null when it
// is malformed or over a limit.
std::shared_ptr<const PdfFunction> parse_pdf_function(const saprel::PdfDocument& doc,
                                                      const saprel::PdfObject& object);

// Number of inputs (half the /Domain) and of outputs of a parsed function.
std::size_t function_inputs(const PdfFunction& function);
std::size_t function_outputs(const PdfFunction& function);
// The most steps one evaluation of the function takes (sample reads, calculator instructions, ...), for a
// caller that bounds the work of many evaluations.
std::uint64_t function_cost(const PdfFunction& function);

// The outputs for `inputs`; none when their count differs from the function's or the evaluation fails.
std::optional<std::vector<double>> evaluate_pdf_function(const PdfFunction& function,
                                                         std::span<const double> inputs);

} // namespace redaction_core::content
