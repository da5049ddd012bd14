#pragma once
// A model's constant arithmetic folded before the runtime takes it. The recognition
// models follow each convolution with a scale and a shift of their own, and divide each
// hard-swish by six before scaling it again: each is an element-wise pass over the whole
// feature map that the runtime neither fuses nor drops, together a third of a line's time.
#include <string>

// Folds, in the ONNX bytes of `model`, in place:
// - a convolution followed by x * s + b (one-value constants used nowhere else) into the
//   convolution's weights and bias;
// - a division by a constant followed by a scale into that scale.
// The folded constants become 1 and 0, which the runtime leaves out. What it computes stays
// the same up to rounding. Bytes it cannot follow are left as they are. Answers how many
// were folded.
int foldConstantScales(std::string& model);
