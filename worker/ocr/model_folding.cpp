#include "model_folding.h"

#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace {

// One protobuf field; `begin` and `size` locate a length-delimited field's bytes.
struct field {
    std::uint64_t number = 0;
    int wire = 0;
    std::uint64_t value = 0;
    std::size_t begin = 0, size = 0;
};

bool readVarint(const std::string& b, std::size_t& i, std::size_t end, std::uint64_t& v) {
    v = 0;
    for (int shift = 0; shift < 64 && i < end; shift += 7) {
        auto c = static_cast<unsigned char>(b[i++]);
        v |= std::uint64_t(c & 0x7f) << shift;
        if (c < 0x80) return true;
    }
    return false;
}

// The fields of b[begin, end); false when they do not parse.
bool fieldsOf(const std::string& b, std::size_t begin, std::size_t end, std::vector<field>& out) {
    out.clear();
    for (std::size_t i = begin; i < end;) {
        std::uint64_t key = 0;
        if (!readVarint(b, i, end, key)) return false;
        field f{key >> 3, int(key & 7)};
        if (f.wire == 0) {
            if (!readVarint(b, i, end, f.value)) return false;
        } else if (f.wire == 2) {
            std::uint64_t n = 0;
            if (!readVarint(b, i, end, n) || n > end - i) return false;
            f.begin = i, f.size = std::size_t(n), i += std::size_t(n);
        } else if (f.wire == 5 || f.wire == 1) {
            std::size_t n = f.wire == 5 ? 4 : 8;
            if (n > end - i) return false;
            i += n;
        } else {
            return false;
        }
        out.push_back(f);
    }
    return true;
}

// Field numbers of onnx.proto.
enum : std::uint64_t {
    modelGraph = 7,
    graphNode = 1, graphInitializer = 5, graphOutput = 12,
    nodeInput = 1, nodeOutput = 2, nodeOpType = 4, nodeAttribute = 5,
    attributeTensor = 5,
    tensorDataType = 2, tensorName = 8, tensorRawData = 9,
    valueName = 1,
};
constexpr std::uint64_t floatType = 1;

struct floats {
    std::size_t at = 0, count = 0;  // raw little-endian float32 data in the model's bytes
};

struct node {
    std::string op;
    std::vector<std::string> in, out;
};

class graphView {
public:
    explicit graphView(std::string& model) : b_(model) {}

    bool parse() {
        std::vector<field> fs;
        if (!fieldsOf(b_, 0, b_.size(), fs)) return false;
        const field* graph = nullptr;
        for (const field& f : fs)
            if (f.number == modelGraph && f.wire == 2) graph = &f;
        if (!graph) return false;
        std::vector<field> gs;
        if (!fieldsOf(b_, graph->begin, graph->begin + graph->size, gs)) return false;
        for (const field& f : gs) {
            if (f.wire != 2) continue;
            if (f.number == graphNode && !addNode(f)) return false;
            if (f.number == graphInitializer) addTensor(f, {});
            if (f.number == graphOutput) {
                std::vector<field> vs;
                if (!fieldsOf(b_, f.begin, f.begin + f.size, vs)) return false;
                for (const field& v : vs)
                    if (v.number == valueName && v.wire == 2) ++uses_[text(v)];  // never folded
            }
        }
        for (std::size_t k = 0; k < nodes_.size(); ++k)
            for (const std::string& name : nodes_[k].in) ++uses_[name], readers_[name].push_back(k);
        return true;
    }

    int foldConvolutionScales() {
        int folded = 0;
        for (const node& conv : nodes_) {
            if (conv.op != "Conv" || conv.in.size() != 3 || conv.out.size() != 1) continue;
            const floats* weights = ownConstant(conv.in[1], 0);
            const floats* bias = ownConstant(conv.in[2], 0);
            if (!weights || !bias || bias->count == 0 || weights->count % bias->count != 0) continue;
            const node* mul = soleReader(conv.out[0], "Mul");
            const floats* scale = mul ? ownConstant(otherInput(*mul, conv.out[0]), 1) : nullptr;
            const node* add = scale ? soleReader(mul->out[0], "Add") : nullptr;
            const floats* shift = add ? ownConstant(otherInput(*add, mul->out[0]), 1) : nullptr;
            if (!shift) continue;
            float s = get(*scale, 0), t = get(*shift, 0);
            for (std::size_t i = 0; i < weights->count; ++i) put(*weights, i, get(*weights, i) * s);
            for (std::size_t i = 0; i < bias->count; ++i) put(*bias, i, get(*bias, i) * s + t);
            put(*scale, 0, 1.f);
            put(*shift, 0, 0.f);
            ++folded;
        }
        return folded;
    }

    int foldDivisionsIntoScales() {
        int folded = 0;
        for (const node& div : nodes_) {
            if (div.op != "Div" || div.in.size() != 2 || div.out.size() != 1) continue;
            const floats* divisor = ownConstant(div.in[1], 1);
            if (!divisor || get(*divisor, 0) == 0.f) continue;
            const node* mul = soleReader(div.out[0], "Mul");
            const floats* scale = mul ? ownConstant(otherInput(*mul, div.out[0]), 1) : nullptr;
            if (!scale) continue;
            put(*scale, 0, get(*scale, 0) / get(*divisor, 0));
            put(*divisor, 0, 1.f);
            ++folded;
        }
        return folded;
    }

private:
    std::string text(const field& f) const { return b_.substr(f.begin, f.size); }

    bool addNode(const field& f) {
        std::vector<field> ns;
        if (!fieldsOf(b_, f.begin, f.begin + f.size, ns)) return false;
        node n;
        std::vector<field> attributes;
        for (const field& x : ns) {
            if (x.wire != 2) continue;
            if (x.number == nodeInput) n.in.push_back(text(x));
            if (x.number == nodeOutput) n.out.push_back(text(x));
            if (x.number == nodeOpType) n.op = text(x);
            if (x.number == nodeAttribute) attributes.push_back(x);
        }
        if (n.op == "Constant" && n.out.size() == 1)
            for (const field& a : attributes) {
                std::vector<field> as;
                if (!fieldsOf(b_, a.begin, a.begin + a.size, as)) return false;
                for (const field& x : as)
                    if (x.number == attributeTensor && x.wire == 2) addTensor(x, n.out[0]);
            }
        nodes_.push_back(std::move(n));
        return true;
    }

    // A float tensor with raw data, under `name` (or the name it carries).
    void addTensor(const field& f, std::string name) {
        std::vector<field> ts;
        if (!fieldsOf(b_, f.begin, f.begin + f.size, ts)) return;
        std::uint64_t type = 0;
        const field* raw = nullptr;
        for (const field& x : ts) {
            if (x.number == tensorDataType && x.wire == 0) type = x.value;
            if (x.number == tensorRawData && x.wire == 2) raw = &x;
            if (x.number == tensorName && x.wire == 2 && name.empty()) name = text(x);
        }
        if (type == floatType && raw && raw->size % 4 == 0 && !name.empty())
            constants_[name] = {raw->begin, raw->size / 4};
    }

    // The constant `name` when nothing else reads it and, unless `count` is 0, it has that
    // many values.
    const floats* ownConstant(const std::string& name, std::size_t count) const {
        auto c = constants_.find(name);
        auto u = uses_.find(name);
        if (c == constants_.end() || u == uses_.end() || u->second != 1) return nullptr;
        if (count != 0 && c->second.count != count) return nullptr;
        return &c->second;
    }
    const node* soleReader(const std::string& name, const char* op) const {
        auto r = readers_.find(name);
        auto u = uses_.find(name);
        if (r == readers_.end() || r->second.size() != 1 || u->second != 1) return nullptr;
        const node& n = nodes_[r->second.front()];
        return n.op == op && n.in.size() == 2 && n.out.size() == 1 ? &n : nullptr;
    }
    static std::string otherInput(const node& n, const std::string& name) {
        if (n.in[0] == name && n.in[1] != name) return n.in[1];
        if (n.in[1] == name && n.in[0] != name) return n.in[0];
        return {};
    }
    float get(const floats& f, std::size_t i) const {
        float v;
        std::memcpy(&v, b_.data() + f.at + 4 * i, 4);
        return v;
    }
    void put(const floats& f, std::size_t i, float v) { std::memcpy(b_.data() + f.at + 4 * i, &v, 4); }

    std::string& b_;
    std::vector<node> nodes_;
    std::unordered_map<std::string, floats> constants_;
    std::unordered_map<std::string, int> uses_;
    std::unordered_map<std::string, std::vector<std::size_t>> readers_;
};

}  // namespace

int foldConstantScales(std::string& model) {
    graphView graph(model);
    if (!graph.parse()) return 0;
    return graph.foldConvolutionScales() + graph.foldDivisionsIntoScales();
}
