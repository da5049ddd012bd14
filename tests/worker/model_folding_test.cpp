// Folding a model's constant scales, on small ONNX graphs written here field by field:
// x -> Conv(W, B) -> Mul(s) -> Add(t) -> Div(d) -> Mul(u) -> y.
#include "model_folding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

std::string varint(std::uint64_t v) {
    std::string out;
    for (; v >= 0x80; v >>= 7) out.push_back(char((v & 0x7f) | 0x80));
    out.push_back(char(v));
    return out;
}
std::string bytesField(int number, const std::string& bytes) { return varint(std::uint64_t(number) << 3 | 2) + varint(bytes.size()) + bytes; }
std::string numberField(int number, std::uint64_t v) { return varint(std::uint64_t(number) << 3) + varint(v); }

std::string floatTensor(const std::string& name, const std::vector<float>& values) {
    std::string raw(values.size() * 4, '\0');
    std::memcpy(raw.data(), values.data(), raw.size());
    return numberField(1, values.size()) + numberField(2, 1) + bytesField(8, name) + bytesField(9, raw);
}
std::string nodeOf(const std::string& op, const std::vector<std::string>& in, const std::string& out) {
    std::string n;
    for (const std::string& i : in) n += bytesField(1, i);
    return n + bytesField(2, out) + bytesField(4, op);
}

struct graphValues {
    std::vector<float> weights{1.f, -2.f, 3.f, 0.5f}, bias{0.25f, 1.f}, scale{2.f}, shift{-1.f};
    float divisor = 6.f, after = 3.f;
    bool scaleReadTwice = false;    // another node reads the scale as well
    bool convolutionOut = false;    // the convolution's output is also a graph output
};

std::string modelOf(const graphValues& v) {
    std::string graph;
    graph += bytesField(1, nodeOf("Conv", {"x", "W", "B"}, "c"));
    graph += bytesField(1, nodeOf("Mul", {"s", "c"}, "m"));
    graph += bytesField(1, nodeOf("Add", {"m", "t"}, "a"));
    graph += bytesField(1, nodeOf("Div", {"a", "d"}, "q"));
    graph += bytesField(1, nodeOf("Mul", {"q", "u"}, "y"));
    if (v.scaleReadTwice) graph += bytesField(1, nodeOf("Add", {"y", "s"}, "z"));
    // One constant as a Constant node, as the bundled models carry them.
    graph += bytesField(1, nodeOf("Constant", {}, "s") + bytesField(5, bytesField(1, "value") + bytesField(5, floatTensor("", v.scale))));
    graph += bytesField(5, floatTensor("W", v.weights)) + bytesField(5, floatTensor("B", v.bias));
    graph += bytesField(5, floatTensor("t", v.shift)) + bytesField(5, floatTensor("d", {v.divisor}));
    graph += bytesField(5, floatTensor("u", {v.after}));
    graph += bytesField(12, bytesField(1, v.scaleReadTwice ? "z" : "y"));
    if (v.convolutionOut) graph += bytesField(12, bytesField(1, "c"));
    return numberField(1, 8) + bytesField(7, graph);
}

TEST(ModelFolding, FoldsScalesIntoConvolutionsAndDivisionsIntoScalesOnlyWhereNothingElseReadsThem) {
    auto convolutionFolded = [](graphValues v) {
        float s = v.scale[0], t = v.shift[0];
        for (float& w : v.weights) w *= s;
        for (float& b : v.bias) b = b * s + t;
        v.scale = {1.f}, v.shift = {0.f};
        return v;
    };
    auto divisionFolded = [](graphValues v) {
        v.after /= v.divisor, v.divisor = 1.f;
        return v;
    };
    graphValues plain, readTwice, twoValues, exposed, byZero;
    readTwice.scaleReadTwice = true;
    twoValues.scale = {2.f, 4.f};
    exposed.convolutionOut = true;
    byZero.divisor = 0.f;
    struct Case {
        const char* what;
        graphValues before, after;
        int folded;
    };
    const Case cases[] = {
        {"both", plain, divisionFolded(convolutionFolded(plain)), 2},
        {"the scale read elsewhere too", readTwice, divisionFolded(readTwice), 1},
        {"a scale of two values", twoValues, divisionFolded(twoValues), 1},
        {"the convolution's output a graph output", exposed, divisionFolded(exposed), 1},
        {"a division by zero", byZero, convolutionFolded(byZero), 1},
    };
    for (const Case& c : cases) {
        std::string model = modelOf(c.before);
        EXPECT_EQ(foldConstantScales(model), c.folded) << c.what;
        EXPECT_EQ(model, modelOf(c.after)) << c.what;
    }
}

TEST(ModelFolding, LeavesBytesItCannotFollowAsTheyAre) {
    std::string whole = modelOf({});
    for (std::string model : {whole.substr(0, whole.size() - 3), std::string("\x3a\xff", 2), std::string()}) {
        std::string before = model;
        EXPECT_EQ(foldConstantScales(model), 0);
        EXPECT_EQ(model, before);
    }
}

}  // namespace
