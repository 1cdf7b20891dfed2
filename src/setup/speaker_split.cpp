/*
 * Splits an ONNX speaker network into a trunk model, ending at the tensor the statistics pooling
 * reads, and a linear head saved as weight and bias arrays in an .npz. SplitSpeakerModel walks the
 * file as protobuf wire fields and indexes its graph; PoolInput picks the cut, FindHead and
 * CheckTail verify what follows it, and TrunkOf gathers what precedes it. The parsed structures
 * are mostly views into one buffer of file bytes, which must outlive them unchanged. Both outputs
 * are complete in memory before the first is written, so a refused network leaves no files.
 */
#include "setup/speaker_split.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/path.h"
#include "base/protowire.h"
#include "setup/archive_names.h"
#include "win/files.h"

namespace setup {
namespace {

// Sizes of the head the diarizer pools into.
constexpr int64_t kEmbedding = 256;
constexpr int64_t kPooled = 5120;

// ONNX field numbers and enum values used below (onnx.proto3).
constexpr uint64_t kModelGraph = 7;
constexpr uint64_t kModelTrainingInfo = 20;
constexpr uint64_t kGraphNode = 1;
constexpr uint64_t kGraphInitializer = 5;
constexpr uint64_t kGraphInput = 11;
constexpr uint64_t kGraphOutput = 12;
constexpr uint64_t kGraphValueInfo = 13;
constexpr uint64_t kGraphQuantization = 14;
constexpr uint64_t kGraphSparseInitializer = 15;
// From here on these are values, not field numbers: two tensor element types, then the data
// location that puts a tensor's bytes in another file.
constexpr int64_t kFloat = 1;
constexpr int64_t kInt64 = 7;
constexpr int64_t kExternal = 1;

base::Error Refused(std::string_view why) {
  return base::Error::New("не удалось подготовить сеть говорящих: " + std::string(why));
}

// Negative sizes print as a question mark: {-1, 256, 10, -1} becomes "[? 256 10 ?]".
std::string ShapeText(const std::vector<int64_t>& dims) {
  std::string out = "[";
  for (size_t i = 0; i < dims.size(); ++i) {
    if (i > 0) out += ' ';
    out += dims[i] < 0 ? "?" : std::to_string(dims[i]);
  }
  return out + "]";
}

// One field of a message: its number and wire type, the whole field as
// written (key included) and, for length-delimited fields, its content; a
// varint field's value.
struct Field {
  uint64_t number = 0;
  uint64_t type = 0;
  // Both views point into the parsed message. raw lets TrunkGraph and TrunkModel copy a kept field
  // byte for byte instead of encoding it again.
  std::string_view raw;
  std::string_view bytes;
  uint64_t value = 0;
};

// Splits one level only; nested messages stay as bytes until a caller passes them in again. Fields
// are appended in file order, and those read before a malformed one remain in `out` when this
// returns false.
bool Fields(std::string_view message, std::vector<Field>* out) {
  base::WireReader r(message);
  while (!r.done()) {
    Field f;
    const size_t start = r.pos();
    if (!r.Next(&f.number, &f.type)) return false;
    bool ok = false;
    if (f.type == base::kWireBytes) {
      ok = r.Bytes(&f.bytes);
    } else if (f.type == base::kWireVarint) {
      ok = r.Varint(&f.value);
    } else if (f.type == base::kWireFixed32) {
      uint32_t v = 0;
      ok = r.Fixed32(&v);
      // Holds the bit pattern, not a number, so readers of float fields have to copy the bits back
      // into a float.
      f.value = v;
    } else {
      ok = r.SkipField(f.type);
    }
    if (!ok) return false;
    // Cut only after the value has been read, because r.pos() then marks the end of the whole
    // field.
    f.raw = message.substr(start, r.pos() - start);
    out->push_back(f);
  }
  return true;
}

// The first length-delimited field `number` of a message, or empty.
std::string_view BytesOf(std::string_view message, uint64_t number) {
  // The whole message is split before the search, so a malformed one also gives an empty view,
  // even when the fault lies after the wanted field. Callers can't tell that from an absent field.
  std::vector<Field> fields;
  if (!Fields(message, &fields)) return {};
  for (const Field& f : fields) {
    if (f.number == number && f.type == base::kWireBytes) return f.bytes;
  }
  return {};
}

// Appends the integers of a repeated int64 field, packed or not.
bool AppendInts(const Field& f, std::vector<int64_t>* out) {
  // A varint field is one element of an unpacked list, while a length-delimited field is a packed
  // run. Dimensions 256 and 5120 may thus come as two fields or as one, and repeated calls join
  // them in order.
  if (f.type == base::kWireVarint) {
    // Protobuf writes an int64 of -1 as the varint 2^64 - 1, and the cast brings it back;
    // PoolInput needs this to recognise axis -1.
    out->push_back(static_cast<int64_t>(f.value));
    return true;
  }
  if (f.type != base::kWireBytes) return false;
  base::WireReader r(f.bytes);
  while (!r.done()) {
    uint64_t v = 0;
    if (!r.Varint(&v)) return false;
    out->push_back(static_cast<int64_t>(v));
  }
  return true;
}

// A TensorProto, as far as constants are read here.
struct Tensor {
  std::string_view name;
  std::vector<int64_t> dims;
  int64_t type = 0;
  bool external = false;
  std::string_view raw_data;
  // Data stays undecoded because ParseGraph parses each dense initializer just to learn its name;
  // Floats and Ints decode the few that are needed.
  std::vector<Field> float_data;  // field 4, packed or not
  std::vector<Field> int64_data;  // field 7, packed or not
};

// Dimensions and data fields are appended, so `out` must be a fresh Tensor. For the other fields
// the last occurrence wins, and unknown ones are ignored.
bool ParseTensor(std::string_view bytes, Tensor* out) {
  std::vector<Field> fields;
  if (!Fields(bytes, &fields)) return false;
  for (const Field& f : fields) {
    if (f.number == 1 && !AppendInts(f, &out->dims)) return false;
    if (f.number == 2) out->type = static_cast<int64_t>(f.value);
    if (f.number == 4) out->float_data.push_back(f);
    if (f.number == 7) out->int64_data.push_back(f);
    if (f.number == 8) out->name = f.bytes;
    if (f.number == 9) out->raw_data = f.bytes;
    if (f.number == 14) out->external = f.value == kExternal;
  }
  return true;
}

// The product of the dimensions, or -1 for a negative one or an overflow: {256, 5120} gives
// 1310720, and no dimensions (a scalar) gives 1. Callers compare the result with a real count,
// which -1 never equals.
int64_t Elements(const std::vector<int64_t>& dims) {
  int64_t n = 1;
  for (int64_t d : dims) {
    if (d < 0 || __builtin_mul_overflow(n, d, &n)) return -1;
  }
  return n;
}

// The float32 elements of a tensor; an error for other types, external
// data or a count that does not match the dimensions.
base::Error Floats(const Tensor& t, std::vector<float>* out) {
  if (t.external) return Refused("веса головы во внешнем файле");
  if (t.type != kFloat) return Refused("веса головы не float32");
  const int64_t n = Elements(t.dims);
  out->clear();
  if (!t.raw_data.empty()) {
    // Four bytes per element: a [256, 5120] weight takes 1310720 * 4 = 5242880 bytes. The test for
    // n < 0 comes first because -1 cast to unsigned would become a huge count.
    if (n < 0 || t.raw_data.size() != static_cast<uint64_t>(n) * 4) {
      return Refused("данные весов головы обрезаны");
    }
    out->resize(static_cast<size_t>(n));
    std::memcpy(out->data(), t.raw_data.data(), t.raw_data.size());  // little-endian hosts
    return {};
  }
  for (const Field& f : t.float_data) {
    std::string_view data = f.bytes;
    if (f.type == base::kWireFixed32) {
      float v;
      // The bits are copied, not converted: 0x3F800000 has to become 1.0f, not 1065353216.
      const auto bits = static_cast<uint32_t>(f.value);
      std::memcpy(&v, &bits, 4);
      out->push_back(v);
      continue;
    }
    if (f.type != base::kWireBytes || data.size() % 4 != 0) return Refused("не ONNX");
    // Packed fields may repeat or mix with single values, so each run goes after what is already
    // there.
    const size_t at = out->size();
    out->resize(at + data.size() / 4);
    std::memcpy(out->data() + at, data.data(), data.size());
  }
  // Also refuses a tensor that carries no data in either form, unless its dimensions multiply to
  // zero.
  if (n < 0 || out->size() != static_cast<uint64_t>(n))
    return Refused("данные весов головы обрезаны");
  return {};
}

// The elements of an int64 tensor; false for other tensors.
bool Ints(const Tensor& t, std::vector<int64_t>* out) {
  if (t.type != kInt64 || t.external) return false;
  out->clear();
  if (!t.raw_data.empty()) {
    if (t.raw_data.size() % 8 != 0) return false;
    out->resize(t.raw_data.size() / 8);
    std::memcpy(out->data(), t.raw_data.data(), t.raw_data.size());
  } else {
    for (const Field& f : t.int64_data) {
      if (!AppendInts(f, out)) return false;
    }
  }
  // The count must match the dimensions: an axes tensor of dims [1] has to yield one value, and so
  // does a scalar.
  return static_cast<int64_t>(out->size()) == Elements(t.dims);
}

struct Attribute {
  std::string_view name;
  uint64_t i = 0;
  float f = 0;
  bool has_i = false, has_f = false;
  // The undecoded tensor message of a Constant node's value, in the same form as an initializer's
  // bytes, so Graph::constants can hold either.
  std::string_view t;
  std::vector<int64_t> ints;
  bool graph = false;  // holds a subgraph
};

struct Node {
  std::string_view op, domain;
  std::vector<std::string_view> inputs, outputs;
  std::vector<Attribute> attributes;

  // Null means the attribute was left out, which FindHead reads as the ONNX default, for example
  // alpha 1 or transB 0. The pointer is good only while the attribute list is unchanged.
  const Attribute* Find(std::string_view name) const {
    for (const Attribute& a : attributes) {
      if (a.name == name) return &a;
    }
    return nullptr;
  }
  // A subgraph can read outer tensors by name without listing them as inputs of its node. The
  // backward walks follow inputs alone and would miss those, so CheckTail and TrunkOf refuse such
  // nodes.
  bool Subgraph() const {
    for (const Attribute& a : attributes) {
      if (a.graph) return true;
    }
    return false;
  }
  // An empty domain and "ai.onnx" both mean the standard operators; an operator of the same name
  // from another domain doesn't match.
  bool Is(std::string_view type) const {
    return op == type && (domain.empty() || domain == "ai.onnx");
  }
};

bool ParseAttribute(std::string_view bytes, Attribute* out) {
  std::vector<Field> fields;
  if (!Fields(bytes, &fields)) return false;
  for (const Field& f : fields) {
    switch (f.number) {
      case 1:
        out->name = f.bytes;
        break;
      case 2: {
        const auto bits = static_cast<uint32_t>(f.value);
        std::memcpy(&out->f, &bits, 4);
        out->has_f = true;
        break;
      }
      case 3:
        out->i = f.value;
        out->has_i = true;
        break;
      case 5:
        out->t = f.bytes;
        break;
      // One graph or a list of graphs; only their presence is noted, for Subgraph().
      case 6:
      case 11:
        out->graph = true;
        break;
      case 8:
        if (!AppendInts(f, &out->ints)) return false;
        break;
      default:
        break;
    }
  }
  return true;
}

bool ParseNode(std::string_view bytes, Node* out) {
  std::vector<Field> fields;
  if (!Fields(bytes, &fields)) return false;
  for (const Field& f : fields) {
    if (f.type != base::kWireBytes) continue;
    // An omitted optional input is written as an empty name. It is kept so that later inputs hold
    // their positions, and the backward walks skip it.
    if (f.number == 1) out->inputs.push_back(f.bytes);
    if (f.number == 2) out->outputs.push_back(f.bytes);
    if (f.number == 4) out->op = f.bytes;
    if (f.number == 7) out->domain = f.bytes;
    if (f.number == 5 && !ParseAttribute(f.bytes, &out->attributes.emplace_back())) return false;
  }
  return true;
}

// What a ValueInfoProto says of its tensor: the element type (0 when not
// given) and, when a shape is given, its dimensions (-1 for symbolic ones).
struct Info {
  int64_t type = 0;
  bool has_shape = false;
  std::vector<int64_t> dims;
};

bool ParseInfo(std::string_view bytes, std::string_view* name, Info* out) {
  *name = BytesOf(bytes, 1);
  // Goes through the type message to its tensor part. When that is absent, as for a sequence, the
  // Info keeps type 0 and no shape.
  const std::string_view tensor = BytesOf(BytesOf(bytes, 2), 1);
  std::vector<Field> fields;
  if (!Fields(tensor, &fields)) return false;
  for (const Field& f : fields) {
    if (f.number == 1) out->type = static_cast<int64_t>(f.value);
    if (f.number != 2 || f.type != base::kWireBytes) continue;
    // Set before the dimensions are read, so a shape without dimensions counts as a known rank of
    // zero and not as an unknown rank.
    out->has_shape = true;
    std::vector<Field> dims;
    if (!Fields(f.bytes, &dims)) return false;
    for (const Field& d : dims) {
      if (d.number != 1) continue;
      std::vector<Field> parts;
      if (!Fields(d.bytes, &parts)) return false;
      // Stays -1 when the dimension has a symbolic name or nothing at all, so a batch of unknown
      // size with fixed 256 and 10 reads as {-1, 256, 10, ...}.
      int64_t value = -1;
      for (const Field& p : parts) {
        if (p.number == 1 && p.type == base::kWireVarint) value = static_cast<int64_t>(p.value);
      }
      out->dims.push_back(value);
    }
  }
  return true;
}

// The main graph, indexed.
struct Graph {
  // Kept in file order and complete, because TrunkGraph goes through them again to write the
  // trunk.
  std::vector<Field> fields;
  std::vector<Node> nodes;  // in the graph's order
  // Maps a tensor to the index of the node that makes it. An index stays valid while `nodes`
  // grows, which a pointer would not.
  std::unordered_map<std::string_view, size_t> producer;
  // Constant tensors by name: initializers and the values of Constant nodes.
  std::unordered_map<std::string_view, std::string_view> constants;
  // Outputs of Constant nodes are left out on purpose: a walk has to reach their node through
  // `producer`, or TrunkOf would not keep it.
  std::unordered_set<std::string_view> initializers;  // dense and sparse
  std::vector<std::string_view> outputs;
  std::unordered_map<std::string_view, Info> infos;

  // Null for graph inputs and initializers, which no node makes. The pointer leads into `nodes`,
  // so it is for use once the graph is fully parsed.
  const Node* Producer(std::string_view tensor) const {
    auto it = producer.find(tensor);
    return it == producer.end() ? nullptr : &nodes[it->second];
  }
  // Decodes the tensor's fields anew on each call and appends to `out`, which must be fresh.
  // Sparse initializers are not found here, so the head can't use one as its weight.
  bool Constant(std::string_view tensor, Tensor* out) const {
    auto it = constants.find(tensor);
    return it != constants.end() && ParseTensor(it->second, out);
  }
  // Null also when the tensor is listed without a shape, so callers can take null as "rank
  // unknown". Its element type must then be read from `infos` directly.
  const Info* InfoOf(std::string_view tensor) const {
    auto it = infos.find(tensor);
    return it == infos.end() || !it->second.has_shape ? nullptr : &it->second;
  }
};

bool ParseGraph(std::string_view bytes, Graph* g) {
  if (!Fields(bytes, &g->fields)) return false;
  for (const Field& f : g->fields) {
    if (f.type != base::kWireBytes) continue;
    std::string_view name;
    Info info;
    switch (f.number) {
      case kGraphNode: {
        Node& n = g->nodes.emplace_back();
        if (!ParseNode(f.bytes, &n)) return false;
        for (std::string_view out : n.outputs) g->producer[out] = g->nodes.size() - 1;
        // Only the tensor-valued attribute is indexed. A Constant written in another form is still
        // a node, but Constant() doesn't find it.
        if (n.Is("Constant") && n.outputs.size() == 1) {
          const Attribute* value = n.Find("value");
          if (value != nullptr && !value->t.empty()) g->constants[n.outputs[0]] = value->t;
        }
        break;
      }
      case kGraphInitializer: {
        Tensor t;
        if (!ParseTensor(f.bytes, &t)) return false;
        g->constants[t.name] = f.bytes;
        g->initializers.insert(t.name);
        break;
      }
      case kGraphSparseInitializer:
        // A sparse initializer has no name of its own; it goes by the name (field 8) of its values
        // tensor (field 1).
        g->initializers.insert(BytesOf(BytesOf(f.bytes, 1), 8));
        break;
      // Inputs, outputs and inner values share one message type, hence one parser; outputs are
      // also listed in order for FindHead.
      case kGraphInput:
      case kGraphOutput:
      case kGraphValueInfo:
        if (!ParseInfo(f.bytes, &name, &info)) return false;
        if (f.number == kGraphOutput) g->outputs.push_back(name);
        g->infos[name] = info;
        break;
      default:
        break;
    }
  }
  return true;
}

// The tensor the first ReduceMean over the last axis of a four-dimensional
// tensor reads: where the statistics pooling starts. A tensor of unknown
// rank counts when the axis is -1 or 3.
base::Error PoolInput(const Graph& g, std::string_view* out) {
  for (const Node& n : g.nodes) {
    if (!n.Is("ReduceMean") || n.inputs.empty()) continue;
    std::vector<int64_t> axes;
    // Older ONNX operator sets give the axes as an attribute, newer ones as a second input. With
    // neither, `axes` stays empty and the node is passed over below.
    if (const Attribute* a = n.Find("axes")) {
      axes = a->ints;
    } else if (n.inputs.size() > 1) {
      Tensor t;
      if (!g.Constant(n.inputs[1], &t) || !Ints(t, &axes)) continue;
    }
    const Info* info = g.InfoOf(n.inputs[0]);
    // Skips tensors known to have another rank. With no shape recorded the node goes on, and the
    // axis test below has to decide alone.
    if (info != nullptr && info->dims.size() != 4) continue;
    if (axes.size() != 1 || (axes[0] != -1 && axes[0] != 3)) continue;
    if (info != nullptr) {
      // Unknown sizes pass and known ones must fit: [? 256 10 ?] is accepted, [? 256 8 ?] is
      // refused. This is an error and not a skip, since a later ReduceMean would be the wrong
      // place to cut.
      const std::vector<int64_t>& d = info->dims;
      if ((d[1] >= 0 && d[1] != 256) || (d[2] >= 0 && d[2] != 10)) {
        return Refused("выход ствола " + ShapeText(d) + " вместо [B 256 10 T]");
      }
    }
    // Reads `infos` directly because InfoOf hides entries without a shape, whose type may still be
    // given. Type 0 means undeclared and passes.
    auto it = g.infos.find(n.inputs[0]);
    if (it != g.infos.end() && it->second.type != 0 && it->second.type != kFloat) {
      return Refused("выход ствола не float32");
    }
    *out = n.inputs[0];
    return {};
  }
  return Refused("нет ReduceMean по последней оси четырёхмерного тензора");
}

// The linear head that makes the graph's one output: its weight as
// [kEmbedding][kPooled], its bias and the tensor it reads.
struct Head {
  std::vector<float> weight;
  std::vector<float> bias;
  std::string_view input;
};

// The constant `name` as the head's weight: stored [outputs, inputs] when
// `rows_out`, else [inputs, outputs] and transposed here.
base::Error TakeWeight(const Graph& g, std::string_view name, bool rows_out, Head* head) {
  Tensor t;
  if (!g.Constant(name, &t)) return Refused("веса головы: не константа");
  // The shape must match exactly, which also catches a weight stored the other way round from what
  // the operator implies.
  const std::vector<int64_t> want = rows_out ? std::vector<int64_t>{kEmbedding, kPooled}
                                             : std::vector<int64_t>{kPooled, kEmbedding};
  if (t.dims != want)
    return Refused("веса головы " + ShapeText(t.dims) + " вместо " + ShapeText(want));
  std::vector<float> w;
  if (auto err = Floats(t, &w)) return err;
  if (rows_out) {
    head->weight = std::move(w);
    return {};
  }
  head->weight.resize(w.size());
  // Moves input i, output k from row i to row k: input 1, output 2 is read at 1 * 256 + 2 = 258
  // and written at 2 * 5120 + 1 = 10241.
  for (int64_t i = 0; i < kPooled; ++i) {
    for (int64_t k = 0; k < kEmbedding; ++k) head->weight[k * kPooled + i] = w[i * kEmbedding + k];
  }
  return {};
}

// One value per output, [256] or [1, 256] (broadcast over the batch), as
// `what` of the head; zeros when there is none.
base::Error TakeVector(const Graph& g, std::string_view name, std::string_view what,
                       std::vector<float>* out) {
  Tensor t;
  // An empty name stands for a Gemm without a bias or an output without a shift. Zeros let
  // FindHead add the two vectors without special cases.
  if (name.empty()) {
    out->assign(kEmbedding, 0.0f);
    return {};
  }
  if (!g.Constant(name, &t)) return Refused(std::string(what) + ": не константа");
  // The element count is tested first, so a scalar (count 1) is refused before dims.back() could
  // touch an empty list. [256, 1] has the right count but fails on its last dimension.
  if (Elements(t.dims) != kEmbedding || t.dims.size() > 2 || t.dims.back() != kEmbedding) {
    return Refused(std::string(what) + " " + ShapeText(t.dims) + " вместо [256]");
  }
  return Floats(t, out);
}

// The MatMul that an Add of `n` reads, when `n` is one.
const Node* MatMulOfAdd(const Graph& g, const Node* n, int* side) {
  if (n == nullptr || !n->Is("Add") || n->inputs.size() != 2) return nullptr;
  // Add takes its operands in either order, so both are tried. On success *side is the MatMul's
  // position and 1 - *side that of the bias; FindHead relies on this.
  for (*side = 0; *side < 2; ++*side) {
    const Node* m = g.Producer(n->inputs[*side]);
    if (m != nullptr && m->Is("MatMul") && m->inputs.size() == 2) return m;
  }
  return nullptr;
}

// Two inputs are the least FindHead reads; the third, the bias, is optional.
bool IsGemm(const Node* n) { return n != nullptr && n->Is("Gemm") && n->inputs.size() >= 2; }

bool IsLinear(const Graph& g, const Node* n) {
  int side = 0;
  return IsGemm(n) || MatMulOfAdd(g, n, &side) != nullptr;
}

// The linear layer that makes a graph output, and the constant that the
// export then subtracts from or adds to its result (exports that centre
// their embeddings do); false when the output is made otherwise.
struct Made {
  const Node* linear = nullptr;
  // Empty when the linear layer makes the output directly; TakeVector then gives zeros.
  std::string_view shift;
  bool subtract = false;
};

bool MadeBy(const Graph& g, std::string_view output, Made* out) {
  const Node* n = g.Producer(output);
  // Must come before the search for a shift: in MatMul then Add, the Add is part of the head and
  // its other operand is the bias.
  if (IsLinear(g, n)) {
    out->linear = n;
    return true;
  }
  const bool sub = n != nullptr && n->Is("Sub");
  if (n == nullptr || (!sub && !n->Is("Add")) || n->inputs.size() != 2) return false;
  // For Sub only the left operand may be the linear layer, since constant minus result would
  // negate the weight too. Add works from both sides.
  for (int side = 0; side < (sub ? 1 : 2); ++side) {
    const Node* linear = g.Producer(n->inputs[side]);
    if (IsLinear(g, linear) && g.constants.count(n->inputs[1 - side]) != 0) {
      *out = {linear, n->inputs[1 - side], sub};
      return true;
    }
  }
  return false;
}

// The head is the one graph output made by a Gemm or by a MatMul then an
// Add, perhaps shifted by a constant, which joins the bias (an export may
// add outputs of its own, such as constants).
base::Error FindHead(const Graph& g, Head* head) {
  Made made;
  // Counts the matches over the whole output list, so two linear outputs are refused instead of
  // the choice resting on their order.
  int linear = 0;
  for (std::string_view out : g.outputs) {
    Made m;
    if (MadeBy(g, out, &m)) {
      made = m;
      ++linear;
    }
  }
  if (linear == 0) return Refused("выход сети делает не Gemm и не MatMul с Add");
  if (linear > 1) return Refused("у сети не один выход");
  const Node* n = made.linear;
  if (IsGemm(n)) {
    const Attribute* alpha = n->Find("alpha");
    const Attribute* beta = n->Find("beta");
    const Attribute* trans_a = n->Find("transA");
    const Attribute* trans_b = n->Find("transB");
    // Only a weight and a bias are saved, so a scale such as alpha 0.5 or a transposed input would
    // be lost. Absent attributes have their harmless defaults.
    if ((alpha != nullptr && alpha->f != 1.0f) || (beta != nullptr && beta->f != 1.0f) ||
        (trans_a != nullptr && trans_a->i != 0)) {
      return Refused("Gemm головы с alpha, beta или transA");
    }
    head->input = n->inputs[0];
    // With transB set, Gemm multiplies by the transposed matrix, so it is stored as [256, 5120],
    // already the layout to save. Otherwise it is [5120, 256] and gets transposed.
    if (auto err = TakeWeight(g, n->inputs[1], trans_b != nullptr && trans_b->i != 0, head)) {
      return err;
    }
    if (auto err = TakeVector(g, n->inputs.size() > 2 ? n->inputs[2] : std::string_view(),
                              "смещение головы", &head->bias)) {
      return err;
    }
  } else {
    int side = 0;
    // Can't be null here: MadeBy accepted `n` as linear and it is not a Gemm, so it is an Add over
    // a MatMul.
    const Node* m = MatMulOfAdd(g, n, &side);
    head->input = m->inputs[0];
    // MatMul multiplies the data on the left by the weight on the right, so the weight is stored
    // as [inputs, outputs].
    if (auto err = TakeWeight(g, m->inputs[1], false, head)) return err;
    if (auto err = TakeVector(g, n->inputs[1 - side], "смещение головы", &head->bias)) return err;
  }
  std::vector<float> shift;
  if (auto err = TakeVector(g, made.shift, "сдвиг выхода", &shift)) return err;
  // x*W + b - s equals x*W + (b - s), so the shift folds into the bias: 0.5 with 0.2 subtracted
  // becomes 0.3.
  for (int64_t k = 0; k < kEmbedding; ++k) head->bias[k] += made.subtract ? -shift[k] : shift[k];
  return {};
}

// Checks that the head reads statistics of `pool` alone: every path back
// from its input ends at `pool` or at constants, through pooling arithmetic
// only (a learned layer there would be lost with the split).
base::Error CheckTail(const Graph& g, std::string_view input, std::string_view pool) {
  static const std::unordered_set<std::string_view> kPoolingOps = {
      "ReduceMean", "ReduceSum", "ReduceSumSquare",
      "ReduceProd", "Neg",       "Sub",
      "Mul",        "Div",       "Add",
      "Pow",        "Sqrt",      "Clip",
      "Max",        "Flatten",   "Reshape",
      "Squeeze",    "Unsqueeze", "Concat",
      "Shape",      "Gather",    "Cast",
      "Constant",   "Identity",  "Size",
      "Slice",      "Expand",    "ConstantOfShape"};
  std::vector<std::string_view> todo = {input};
  std::unordered_set<std::string_view> seen;
  bool reached = false;
  while (!todo.empty()) {
    const std::string_view t = todo.back();
    todo.pop_back();
    // Pooling reads the same tensor along several paths, for instance for a mean and a deviation;
    // `seen` makes each one count once.
    if (t.empty() || !seen.insert(t).second) continue;
    // The walk stops here, ahead of the operator check, because the layers behind `pool` belong to
    // the trunk and may be of other kinds.
    if (t == pool) {
      reached = true;
      continue;
    }
    if (g.initializers.count(t) != 0) continue;
    const Node* n = g.Producer(t);
    // Neither made by a node nor an initializer: the head would depend on a graph input that
    // bypasses the trunk.
    if (n == nullptr) return Refused("голова читает не только ствол");
    if ((!n->domain.empty() && n->domain != "ai.onnx") || kPoolingOps.count(n->op) == 0 ||
        n->Subgraph()) {
      return Refused("между стволом и головой " + std::string(n->op));
    }
    for (std::string_view in : n->inputs) todo.push_back(in);
  }
  // Happens when each path ended at constants, so the head's input doesn't depend on the trunk.
  if (!reached) return Refused("голова не читает выход ствола");
  return {};
}

// The nodes (by index) and initializers that `tensor` depends on.
struct Trunk {
  std::string_view output;
  // Parallel to Graph::nodes. Flags suffice because TrunkGraph writes the nodes in their original
  // order, whatever order the walk found them in.
  std::vector<bool> nodes;
  std::unordered_set<std::string_view> initializers;
  std::unordered_set<std::string_view> tensors;  // made by its nodes
};

base::Error TrunkOf(const Graph& g, std::string_view tensor, Trunk* out) {
  out->output = tensor;
  out->nodes.assign(g.nodes.size(), false);
  // No node makes the pooled tensor, so it is a graph input or an initializer and there are no
  // layers to put in a trunk.
  if (g.Producer(tensor) == nullptr) return Refused("ствол пуст");
  std::vector<std::string_view> todo = {tensor};
  std::unordered_set<std::string_view> seen;
  while (!todo.empty()) {
    const std::string_view t = todo.back();
    todo.pop_back();
    if (t.empty() || !seen.insert(t).second) continue;
    if (g.initializers.count(t) != 0) {
      out->initializers.insert(t);
      continue;
    }
    auto it = g.producer.find(t);
    if (it == g.producer.end()) continue;  // a graph input
    // A node with several outputs can be reached through each of them; its inputs are queued only
    // the first time.
    if (out->nodes[it->second]) continue;
    const Node& n = g.nodes[it->second];
    if (n.Subgraph()) return Refused("ствол с подграфами не поддержан");
    out->nodes[it->second] = true;
    // Includes outputs nothing in the trunk reads, since the node is kept whole and so are their
    // value descriptions.
    for (std::string_view o : n.outputs) out->tensors.insert(o);
    for (std::string_view in : n.inputs) todo.push_back(in);
  }
  return {};
}

// A ValueInfoProto: a float tensor of four symbolic dimensions.
std::string FourDimsOutput(std::string_view name) {
  std::string shape;
  // The four names differ because dimensions sharing a symbolic name are declared equal in size.
  // The nested messages are built from the inside out, as each is stored with its length in front.
  for (std::string_view dim : {"trunk_batch", "trunk_channels", "trunk_bands", "trunk_frames"}) {
    std::string d;
    base::AppendBytesField(&d, 2, dim);
    base::AppendBytesField(&shape, 1, d);
  }
  std::string tensor;
  base::AppendVarintField(&tensor, 1, kFloat);
  base::AppendBytesField(&tensor, 2, shape);
  std::string type;
  base::AppendBytesField(&type, 1, tensor);
  std::string info;
  base::AppendBytesField(&info, 1, name);
  base::AppendBytesField(&info, 2, type);
  return info;
}

// The trunk's graph as pieces to write one after another: the kept fields
// of the full graph as they stand and the new output in place of the old.
std::vector<std::string_view> TrunkGraph(const Graph& g, const Trunk& trunk,
                                         std::string_view new_output) {
  // The views point into the file's bytes and into `new_output`, so both must live until the
  // pieces are joined.
  std::vector<std::string_view> out;
  size_t node = 0;
  bool output_written = false;
  for (const Field& f : g.fields) {
    std::string_view name;
    bool keep = true;
    if (f.type == base::kWireBytes) {
      switch (f.number) {
        case kGraphNode:
          // `node` advances for dropped nodes too. It matches ParseGraph's indices because both
          // count the length-delimited node fields in file order.
          keep = trunk.nodes[node++];
          break;
        case kGraphInitializer:
          keep = trunk.initializers.count(BytesOf(f.bytes, 8)) != 0;
          break;
        case kGraphSparseInitializer:
          keep = trunk.initializers.count(BytesOf(BytesOf(f.bytes, 1), 8)) != 0;
          break;
        case kGraphInput:
          name = BytesOf(f.bytes, 1);
          // Some models list initializers among the inputs as well. An input whose initializer is
          // dropped must go too, or it would turn into one the caller has to supply; true inputs
          // stay.
          keep = g.initializers.count(name) == 0 || trunk.initializers.count(name) != 0;
          break;
        case kGraphValueInfo:
          name = BytesOf(f.bytes, 1);
          // The cut tensor is left out here because it is now declared as the graph's output.
          keep = trunk.tensors.count(name) != 0 && name != trunk.output;
          break;
        case kGraphOutput:
          keep = false;
          if (!output_written) out.push_back(new_output);
          output_written = true;
          break;
        // These annotations refer to tensors by name, and some of those may be gone with the head.
        case kGraphQuantization:
          keep = false;
          break;
        default:
          break;
      }
    }
    if (keep) out.push_back(f.raw);
  }
  return out;
}

// The trunk model: the full model's fields but the graph (and training
// information, which names the dropped part), then the trunk's graph.
std::string TrunkModel(const std::vector<Field>& model, const Graph& g, const Trunk& trunk) {
  std::string output;
  base::AppendBytesField(&output, kGraphOutput, FourDimsOutput(trunk.output));
  const std::vector<std::string_view> pieces = TrunkGraph(g, trunk, output);
  // The length stands before the content in the wire format, so the total is needed before the
  // first piece is appended.
  size_t graph_size = 0;
  for (std::string_view p : pieces) graph_size += p.size();
  std::string out;
  // Room for two varints of at most ten bytes each. The sum below also counts the old graph, so
  // the reserve is generous and the buffer should not have to grow.
  size_t size = graph_size + 2 * 10;
  for (const Field& f : model) size += f.raw.size();
  out.reserve(size);
  for (const Field& f : model) {
    if (f.number == kModelGraph) {
      // The key is the field number shifted by three plus the wire type: 7 << 3 | 2 = 58.
      base::AppendVarint(&out, kModelGraph << 3 | base::kWireBytes);
      base::AppendVarint(&out, graph_size);
      for (std::string_view p : pieces) out.append(p);
    } else if (f.number != kModelTrainingInfo) {
      out.append(f.raw);
    }
  }
  return out;
}

// A .npy of float32 values in NumPy's own layout: version 1, the header
// padded with blanks to a multiple of 64 bytes.
std::string Npy(const std::vector<int64_t>& shape, const std::vector<float>& data) {
  std::string dict = "{'descr': '<f4', 'fortran_order': False, 'shape': (";
  for (size_t i = 0; i < shape.size(); ++i) {
    dict += std::to_string(shape[i]);
    // A Python tuple of one element needs its comma: {256} gives "(256,)", while {256, 5120} gives
    // "(256, 5120)".
    if (shape.size() == 1) dict += ",";
    if (i + 1 < shape.size()) dict += ", ";
  }
  dict += "), }";
  static constexpr char kMagic[] = "\x93NUMPY\x01\x00";
  // Eight bytes of magic and version plus two for the header length make 10; the -1 drops the
  // literal's closing zero byte.
  constexpr size_t kPrefix = sizeof kMagic - 1 + 2;
  // The + 1 is for the newline added next. For {256, 5120} the text is 64 bytes: 10 + 64 + 1 = 75,
  // so 53 blanks bring it to 128. The outer % 64 avoids a full block of blanks when it already
  // fits.
  dict.append((64 - (kPrefix + dict.size() + 1) % 64) % 64, ' ');
  dict += '\n';
  std::string out(kMagic, sizeof kMagic - 1);
  // The length is little-endian and covers blanks and newline: 118 is written as the bytes 0x76
  // and 0x00.
  out += static_cast<char>(dict.size() & 0xff);
  out += static_cast<char>(dict.size() >> 8);
  out += dict;
  const size_t at = out.size();
  out.resize(at + data.size() * 4);
  std::memcpy(out.data() + at, data.data(), data.size() * 4);  // little-endian hosts
  return out;
}

// The write callback for libarchive; returning the full length reports that the block was taken
// whole.
la_ssize_t AppendToString(archive*, void* client, const void* buffer, size_t length) {
  static_cast<std::string*>(client)->append(static_cast<const char*>(buffer), length);
  return static_cast<la_ssize_t>(length);
}

// Releases the writer on each way out of Npz, the failing ones included.
struct WriterFree {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// A zip of stored entries, as numpy.savez writes them.
base::Error Npz(const std::vector<std::pair<std::string, std::string>>& entries, std::string* out) {
  std::unique_ptr<archive, WriterFree> a(archive_write_new());
  auto failed = [&] {
    const char* text = archive_error_string(a.get());
    return Refused(std::string("zip: ") + (text != nullptr ? text : "?"));
  };
  // A last block of one byte keeps libarchive from padding the zip's end to a full block. The zip
  // options need the format to be set first, and the setup has to precede opening.
  if (archive_write_set_format_zip(a.get()) != ARCHIVE_OK ||
      archive_write_zip_set_compression_store(a.get()) != ARCHIVE_OK ||
      archive_write_set_bytes_in_last_block(a.get(), 1) != ARCHIVE_OK ||
      archive_write_open(a.get(), out, nullptr, AppendToString, nullptr) != ARCHIVE_OK) {
    return failed();
  }
  for (const auto& [name, content] : entries) {
    std::unique_ptr<archive_entry, EntryFree> e(archive_entry_new());
    SetArchiveEntryName(e.get(), name);
    archive_entry_set_filetype(e.get(), AE_IFREG);
    archive_entry_set_perm(e.get(), 0644);
    archive_entry_set_size(e.get(), static_cast<la_int64_t>(content.size()));
    // A fixed time keeps the clock out of the file, so repeated runs don't differ by timestamps.
    archive_entry_set_mtime(e.get(), 315532800, 0);  // 1980-01-01, zip's first day
    if (archive_write_header(a.get(), e.get()) != ARCHIVE_OK) return failed();
    // A call may take only part of the data. Zero counts as a failure, or the loop could run
    // forever.
    for (size_t done = 0; done < content.size();) {
      const la_ssize_t n =
          archive_write_data(a.get(), content.data() + done, content.size() - done);
      if (n <= 0) return failed();
      done += static_cast<size_t>(n);
    }
  }
  // Closing writes the zip's directory, so `out` is not a readable archive before this succeeds.
  if (archive_write_close(a.get()) != ARCHIVE_OK) return failed();
  return {};
}

}  // namespace

base::Error SplitSpeakerModel(const std::string& full_onnx, const std::string& trunk_out,
                              const std::string& head_npz_out) {
  std::string bytes;
  std::error_code ec;
  // The size only serves to reserve memory; if it can't be had, reading goes on and reports its
  // own error.
  const uintmax_t size = std::filesystem::file_size(base::PathFromUtf8(full_onnx), ec);
  if (!ec) bytes.reserve(static_cast<size_t>(size));
  if (auto err = win::ReadFile(full_onnx, &bytes)) return Refused(err.text());
  std::vector<Field> model;
  if (!Fields(bytes, &model)) return Refused("не ONNX");
  std::string_view graph_bytes;
  int graphs = 0;
  for (const Field& f : model) {
    if (f.number == kModelGraph && f.type == base::kWireBytes) {
      graph_bytes = f.bytes;
      ++graphs;
    }
  }
  Graph g;
  // Exactly one graph is accepted, since TrunkModel writes the trunk in place of each graph field
  // it meets.
  if (graphs != 1 || !ParseGraph(graph_bytes, &g)) return Refused("не ONNX");

  std::string_view pool;
  if (auto err = PoolInput(g, &pool)) return err;
  // The block below releases the head's float vectors once they are packed, before the trunk model
  // is assembled.
  std::string npz;
  {
    Head head;
    if (auto err = FindHead(g, &head)) return err;
    // Has to follow FindHead, which supplies the tensor where the walk back to `pool` begins.
    if (auto err = CheckTail(g, head.input, pool)) return err;
    if (auto err = Npz({{"weight.npy", Npy({kEmbedding, kPooled}, head.weight)},
                        {"bias.npy", Npy({kEmbedding}, head.bias)}},
                       &npz)) {
      return err;
    }
  }
  Trunk trunk;
  if (auto err = TrunkOf(g, pool, &trunk)) return err;
  const std::string trunk_model = TrunkModel(model, g, trunk);

  if (auto err = win::WriteFileAtomic(trunk_out, trunk_model, 0644)) return Refused(err.text());
  if (auto err = win::WriteFileAtomic(head_npz_out, npz, 0644)) {
    // A trunk without its head is of no use, so it is removed again. `ec` absorbs a failed
    // removal, and the write error is the one reported.
    std::filesystem::remove(base::PathFromUtf8(trunk_out), ec);
    return Refused(err.text());
  }
  return {};
}

}  // namespace setup
