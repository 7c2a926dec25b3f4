// A fast network's steps on oneDNN's CPU kernels: for each input size, one
// primitive per step, built with the layer shapes OpenCV infers for it.
// Activations are in blocks of 16 channels (nChw16c; 8 without AVX-512), the
// layout of oneDNN's JIT kernels for every layer: with others some layers
// fall back to its reference kernels, ten to a hundred times slower.
#include "fastnetwork/fastnetwork.h"
#include "fastnetwork/steps.h"

#include <omp.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <unordered_map>
#include <utility>

namespace fastnetwork {
namespace {

using tag = dnnl::memory::format_tag;

// A primitive's argument: a value (the blob, 0, or a primitive's output),
// seen through its own descriptor or, when `view` is empty, the value's.
struct use {
    int argument;
    int value;
    dnnl::memory::desc view = {};
};

// A primitive for one input size.
struct builtstep {
    dnnl::primitive primitive;
    std::vector<use> reads;
    use writes;
    std::vector<std::pair<int, dnnl::memory>> fixed;  // weights and bias, in the primitive's layout
};

// The primitives of one input size; the activations' memory is the
// network's, shared by all sizes.
struct builtsize {
    std::vector<builtstep> steps;
    std::vector<dnnl::memory::desc> values;
    std::vector<int> buffers;  // of each value
    std::vector<std::size_t> buffersizes;  // bytes
    std::size_t lastrun = 0;
};

// the buffers of the blob and of the output, which are the caller's
constexpr int blobbuffer = -1, outputbuffer = -2;

struct freebuffer {
    void operator()(void* p) const { std::free(p); }
};

}  // namespace

struct network {
    std::vector<step> steps;
    int output;  // the layer whose output is the network's
    cv::dnn::Net model;  // for each size's layer shapes
    dnnl::engine engine{dnnl::engine::kind::cpu, 0};
    dnnl::stream stream{engine};
    std::map<std::vector<int>, builtsize> sizes;  // by the blob's shape
    std::size_t runs = 0;
    std::vector<std::unique_ptr<void, freebuffer>> buffers;
    std::vector<std::size_t> buffersizes;
};

namespace {

// oneDNN runs its primitives on OpenMP's threads, as many as the calling
// thread's OpenMP setting says: one, the caller's own, while an object of
// this lives, and the setting as it was after.
class onethread {
public:
    onethread() : saved(omp_get_max_threads()) { omp_set_num_threads(1); }
    ~onethread() { omp_set_num_threads(saved); }
    onethread(const onethread&) = delete;
    onethread& operator=(const onethread&) = delete;

private:
    int saved;
};

// The activations' layout: channels in blocks of one vector register.
tag blocked()
{
    return dnnl::get_effective_cpu_isa() >= dnnl::cpu_isa::avx512_core ? tag::nChw16c : tag::nChw8c;
}

dnnl::memory::desc floats(const dims& shape, tag layout)
{
    return {shape, dnnl::memory::data_type::f32, layout};
}

dnnl::memory fixedmemory(network& fast, const cv::Mat& values, const dnnl::memory::desc& plain,
                         const dnnl::memory::desc& wanted)
{
    dnnl::memory from(plain, fast.engine, const_cast<float*>(values.ptr<float>()));
    dnnl::memory to(wanted, fast.engine);
    dnnl::reorder(from, to).execute(fast.stream, from, to);
    return to;
}

// Adds a primitive and the value it writes; returns the value.
int addstep(builtsize& size, builtstep built, const dnnl::memory::desc& written)
{
    size.values.push_back(written);
    built.writes.value = static_cast<int>(size.values.size()) - 1;
    size.steps.push_back(std::move(built));
    return size.steps.back().writes.value;
}

// Adds a convolution of the value `input`; returns its output.
int addconvolution(network& fast, builtsize& size, const step& s, int input, const dims& outdims,
                   const std::map<int, int>& valueof)
{
    const std::vector<dnnl::memory::desc>& values = size.values;
    const dnnl::memory::desc& src = values[static_cast<std::size_t>(input)];
    const dnnl::memory::dim outputs = s.weights.size[0], inputs = src.dims()[1];
    const dnnl::memory::dim groups = inputs / s.weights.size[1], kh = s.weights.size[2], kw = s.weights.size[3];
    const dims weightdims = groups == 1 ? dims{outputs, inputs, kh, kw}
                                        : dims{groups, outputs / groups, inputs / groups, kh, kw};
    const dnnl::memory::desc bias = floats({outputs}, tag::x);
    const dnnl::convolution_forward::desc desc(
        dnnl::prop_kind::forward_inference, dnnl::algorithm::convolution_direct, src,
        floats(weightdims, tag::any), bias,
        floats(outdims, blocked()), s.strides, s.dilation, s.padbegin,
        s.padend);
    builtstep built{{}, {{DNNL_ARG_SRC, input}}, {DNNL_ARG_DST, 0}, {}};
    dnnl::post_ops post;
    for (const postop& op : s.post) {
        if (op.kind == dnnl::algorithm::binary_add) {
            const int addend = valueof.at(op.addend);
            post.append_binary(op.kind, values[static_cast<std::size_t>(addend)]);
            built.reads.push_back({DNNL_ARG_ATTR_MULTIPLE_POST_OP(post.len() - 1) | DNNL_ARG_SRC_1, addend});
        } else {
            post.append_eltwise(1.0f, op.kind, op.alpha, op.beta);
        }
    }
    dnnl::primitive_attr attributes;
    attributes.set_post_ops(post);
    const dnnl::convolution_forward::primitive_desc pd(desc, attributes, fast.engine);
    built.primitive = dnnl::convolution_forward(pd);
    // OpenCV's O x I / groups x KH x KW is oneDNN's goihw for groups.
    const dnnl::memory::desc plain = floats(weightdims, groups == 1 ? tag::oihw : tag::goihw);
    built.fixed.push_back({DNNL_ARG_WEIGHTS, fixedmemory(fast, s.weights, plain, pd.weights_desc())});
    built.fixed.push_back({DNNL_ARG_BIAS, fixedmemory(fast, s.bias, bias, pd.bias_desc())});
    return addstep(size, std::move(built), pd.dst_desc());
}

// A convolution of the blob whose kernel is its stride, without padding,
// as a 1 x 1 convolution of the blob's kernel-sized tiles, each channel's
// tile one block of channels: oneDNN runs that several times faster than a
// convolution of 3 plain channels. Adds the reorder into tiles and the
// convolution; false, adding nothing, for another convolution.
bool addtiledconvolution(network& fast, builtsize& size, const step& s, const dims& outdims,
                         const std::map<int, int>& valueof)
{
    const dims in = size.values[0].dims();
    const dnnl::memory::dim k = s.weights.size[2], channels = in[1], rows = outdims[2], columns = outdims[3];
    const dnnl::memory::dim block = blocked() == tag::nChw16c ? 16 : 8;
    if (s.weights.size[1] != channels || s.weights.size[3] != k || k * k != block || s.strides != dims{k, k} ||
        s.dilation != dims{0, 0} || s.padbegin != dims{0, 0} || s.padend != dims{0, 0} || in[2] != rows * k ||
        in[3] != columns * k)
        return false;
    // Element (c, kh, kw, row, column): the blob's (c, row k + kh, column k + kw),
    // and channel c k k + kh k + kw of the tiles in blocks.
    const dims tile = {channels, k, k, rows, columns};
    const dnnl::memory::desc from(tile, dnnl::memory::data_type::f32, dims{in[2] * in[3], in[3], 1, k * in[3], k});
    const dnnl::memory::desc to(tile, dnnl::memory::data_type::f32,
                                dims{rows * columns * block, k, 1, columns * block, block});
    const dnnl::reorder::primitive_desc pd(fast.engine, from, fast.engine, to);
    const int tiles = addstep(size, {dnnl::reorder(pd), {{DNNL_ARG_FROM, 0, from}}, {DNNL_ARG_TO, 0, to}, {}},
                              floats({1, channels * k * k, rows, columns}, blocked()));
    step pointwise = s;
    const int flat[] = {s.weights.size[0], static_cast<int>(channels * k * k), 1, 1};
    pointwise.weights = s.weights.reshape(1, 4, flat);
    pointwise.strides = {1, 1};
    addconvolution(fast, size, pointwise, tiles, outdims, valueof);
    return true;
}

// Adds a max pooling of the value `input`.
void addpooling(network& fast, builtsize& size, const step& s, int input, const dims& outdims)
{
    const dnnl::memory::desc& src = size.values[static_cast<std::size_t>(input)];
    const dims in = src.dims();
    // OpenCV rounds the output's size up in its ceiling mode: oneDNN then
    // takes the windows past the end as padding.
    dims padend = s.padend;
    for (std::size_t i = 0; i < 2; ++i)
        padend[i] = std::max(padend[i], (outdims[i + 2] - 1) * s.strides[i] + s.kernel[i] - in[i + 2] - s.padbegin[i]);
    const dnnl::pooling_forward::primitive_desc pd(
        {dnnl::prop_kind::forward_inference, dnnl::algorithm::pooling_max, src, floats(outdims, blocked()), s.strides,
         s.kernel, s.padbegin, padend},
        fast.engine);
    addstep(size, {dnnl::pooling_forward(pd), {{DNNL_ARG_SRC, input}}, {DNNL_ARG_DST, 0}, {}}, pd.dst_desc());
}

// Where each value lives: in one of as few buffers as the order of the
// steps allows, each value's buffer free again after its last reader.
void placevalues(builtsize& size)
{
    std::vector<std::size_t> lastread(size.values.size(), 0);
    for (std::size_t i = 0; i < size.steps.size(); ++i)
        for (const use& read : size.steps[i].reads)
            lastread[static_cast<std::size_t>(read.value)] = i;
    size.buffers.assign(size.values.size(), blobbuffer);
    std::vector<int> unused;
    for (std::size_t i = 0; i < size.steps.size(); ++i) {
        const auto value = static_cast<std::size_t>(size.steps[i].writes.value);
        if (value + 1 == size.values.size()) {
            size.buffers[value] = outputbuffer;
        } else {
            const std::size_t bytes = size.values[value].get_size();
            if (unused.empty()) {
                unused.push_back(static_cast<int>(size.buffersizes.size()));
                size.buffersizes.push_back(0);
            }
            const int buffer = unused.back();
            unused.pop_back();
            size.buffersizes[static_cast<std::size_t>(buffer)] =
                std::max(size.buffersizes[static_cast<std::size_t>(buffer)], bytes);
            size.buffers[value] = buffer;
        }
        for (std::size_t v = 1; v < size.values.size(); ++v)
            if (lastread[v] == i && size.buffers[v] >= 0)
                unused.push_back(size.buffers[v]);
    }
}

// The primitives for blobs of one shape, with the layer shapes OpenCV
// infers for it.
builtsize buildsize(network& fast, const std::vector<int>& shape)
{
    std::vector<int> ids;
    std::vector<std::vector<cv::dnn::MatShape>> inshapes, outshapes;
    fast.model.getLayersShapes(shape, ids, inshapes, outshapes);
    std::map<int, dims> outdims;
    for (std::size_t i = 0; i < ids.size(); ++i)
        outdims[ids[i]] = dims(outshapes[i].at(0).begin(), outshapes[i].at(0).end());
    builtsize size;
    size.values.push_back(floats(dims(shape.begin(), shape.end()), tag::nchw));
    std::map<int, int> valueof{{0, 0}};
    for (const step& s : fast.steps) {
        const dims& shapeout = outdims.at(s.first);
        const int input = valueof.at(s.inputs.at(0));
        if (s.kind == step::convolution) {
            if (input != 0 || !addtiledconvolution(fast, size, s, shapeout, valueof))
                addconvolution(fast, size, s, input, shapeout, valueof);
        } else if (s.kind == step::pooling) {
            addpooling(fast, size, s, input, shapeout);
        } else if (s.kind == step::resizing) {
            const dnnl::resampling_forward::primitive_desc pd(
                {dnnl::prop_kind::forward_inference, dnnl::algorithm::resampling_nearest,
                 size.values[static_cast<std::size_t>(input)], floats(shapeout, blocked())},
                fast.engine);
            addstep(size, {dnnl::resampling_forward(pd), {{DNNL_ARG_SRC, input}}, {DNNL_ARG_DST, 0}, {}}, pd.dst_desc());
        } else {
            builtstep built{{}, {}, {DNNL_ARG_DST, 0}, {}};
            std::vector<dnnl::memory::desc> sources;
            for (std::size_t i = 0; i < s.inputs.size(); ++i) {
                const int value = valueof.at(s.inputs[i]);
                sources.push_back(size.values[static_cast<std::size_t>(value)]);
                built.reads.push_back({DNNL_ARG_MULTIPLE_SRC + static_cast<int>(i), value});
            }
            // The network's output is written plain, where the caller's
            // matrix is; another is left to the primitive.
            const dnnl::concat::primitive_desc pd =
                s.last == fast.output
                    ? dnnl::concat::primitive_desc(floats(shapeout, tag::nchw), 1, sources, fast.engine)
                    : dnnl::concat::primitive_desc(1, sources, fast.engine);
            built.primitive = dnnl::concat(pd);
            addstep(size, std::move(built), pd.dst_desc());
        }
        valueof[s.last] = static_cast<int>(size.values.size()) - 1;
    }
    const int result = valueof.at(fast.output);
    const dnnl::memory::desc& got = size.values[static_cast<std::size_t>(result)];
    const dnnl::memory::desc plain = floats(got.dims(), tag::nchw);
    if (got != plain || result + 1 != static_cast<int>(size.values.size())) {
        const dnnl::reorder::primitive_desc pd(fast.engine, got, fast.engine, plain);
        addstep(size, {dnnl::reorder(pd), {{DNNL_ARG_FROM, result}}, {DNNL_ARG_TO, 0}, {}}, plain);
    }
    placevalues(size);
    return size;
}

// The blob shape's primitives, built on its first blob; the least recently
// run of more than keptsizes go.
builtsize& sizefor(network& fast, const std::vector<int>& shape)
{
    auto found = fast.sizes.find(shape);
    if (found == fast.sizes.end()) {
        if (fast.sizes.size() == keptsizes)
            fast.sizes.erase(std::min_element(fast.sizes.begin(), fast.sizes.end(),
                                                 [](const auto& a, const auto& b) {
                                                     return a.second.lastrun < b.second.lastrun;
                                                 }));
        found = fast.sizes.emplace(shape, buildsize(fast, shape)).first;
    }
    found->second.lastrun = ++fast.runs;
    return found->second;
}

void growbuffers(network& fast, const std::vector<std::size_t>& sizes)
{
    if (fast.buffers.size() < sizes.size()) {
        fast.buffers.resize(sizes.size());
        fast.buffersizes.resize(sizes.size(), 0);
    }
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        if (fast.buffersizes[i] >= sizes[i])
            continue;
        // oneDNN's kernels read whole cache lines
        constexpr std::size_t alignment = 64;
        const std::size_t bytes = (sizes[i] + alignment - 1) / alignment * alignment;
        fast.buffers[i].reset(std::aligned_alloc(alignment, bytes));
        if (!fast.buffers[i])
            throw std::bad_alloc();
        fast.buffersizes[i] = bytes;
    }
}

}  // namespace

std::shared_ptr<network> makenetwork(std::vector<step> steps, int output, const cv::dnn::Net& model)
{
    auto fast = std::make_shared<network>();
    fast->steps = std::move(steps);
    fast->output = output;
    fast->model = model;
    return fast;
}

cv::Mat run(network& fast, const cv::Mat& blob)
{
    CV_CheckEQ(blob.dims, 4, "the network's input is 1 x channels x rows x columns");
    CV_CheckType(blob.type(), blob.type() == CV_32F, "the network's input is float32");
    CV_Assert(blob.isContinuous());
    const onethread one;
    const builtsize& size = sizefor(fast, std::vector<int>(blob.size.p, blob.size.p + 4));
    growbuffers(fast, size.buffersizes);
    const dnnl::memory::dims outdims = size.values.back().dims();
    const std::vector<int> outshape(outdims.begin(), outdims.end());
    cv::Mat result(4, outshape.data(), CV_32F);
    auto memoryof = [&](const use& u) {
        const auto value = static_cast<std::size_t>(u.value);
        const int buffer = size.buffers[value];
        void* data = buffer == blobbuffer     ? const_cast<uchar*>(blob.ptr())
                     : buffer == outputbuffer ? result.ptr()
                                              : fast.buffers[static_cast<std::size_t>(buffer)].get();
        return dnnl::memory(u.view.is_zero() ? size.values[value] : u.view, fast.engine, data);
    };
    for (const builtstep& s : size.steps) {
        std::unordered_map<int, dnnl::memory> arguments(s.fixed.begin(), s.fixed.end());
        for (const use& read : s.reads)
            arguments.emplace(read.argument, memoryof(read));
        arguments.emplace(s.writes.argument, memoryof(s.writes));
        s.primitive.execute(fast.stream, arguments);
    }
    fast.stream.wait();
    return result;
}

}  // namespace fastnetwork
