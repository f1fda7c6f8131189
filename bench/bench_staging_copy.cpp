// The copies of the CPU copy mode between a staging texture and a shared texture, each way, per
// format, at 1920x1080 and 3840x2160, beside a memcpy of the same bytes in the same run. The
// shared texture lives where the stand-in puts it (GPU memory when the GL context's device has
// Vulkan; VELTO_CPU_TEXTURES=1 for CPU memory).
// Run: build/bench/bench_staging_copy
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_run_folder.h"
#include "peers/bench_gl_context.h"
#include "platform/d3d.h"

namespace {

// COM objects are reference counted, so the smart pointer gives up its one reference here rather
// than deleting the object.
struct Release {
    void operator()(IUnknown* object) const {
        if (object != nullptr) object->Release();
    }
};
template <class T>
using Ref = std::unique_ptr<T, Release>;

// bytesPerPixel has to agree with format: it sizes the memcpy buffers and the reported rate, so
// RGBA16F at 1920x1080 counts 1920 x 1080 x 8 = 16588800 bytes.
struct FormatCase {
    DXGI_FORMAT format;
    const char* name;
    size_t bytesPerPixel;
};

const FormatCase kFormats[] = {
    {DXGI_FORMAT_B8G8R8A8_UNORM, "BGRA8", 4},
    {DXGI_FORMAT_R8G8B8A8_UNORM, "RGBA8", 4},
    {DXGI_FORMAT_R16G16B16A16_FLOAT, "RGBA16F", 8},
};

// The values index the labels in BM_StagingCopy and bound the loop in Cases, so their order
// matters in both places.
enum Direction { kPush, kPull, kMemcpy };

// Both textures of a pair are described here because CopyResource needs matching dimensions and
// compatible formats; only usage and access differ.
D3D11_TEXTURE2D_DESC Desc(UINT width, UINT height, DXGI_FORMAT format, bool staging) {
    D3D11_TEXTURE2D_DESC desc = {};
    desc.Width = width;
    desc.Height = height;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = format;
    desc.SampleDesc.Count = 1;
    if (staging) {
        // A staging texture may be mapped by the CPU but can't be bound to the pipeline, so
        // BindFlags stays zero in this branch.
        desc.Usage = D3D11_USAGE_STAGING;
        desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE;
    } else {
        desc.Usage = D3D11_USAGE_DEFAULT;
        desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
        desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED;
    }
    return desc;
}

// Writes a byte into every page of the staging texture, as a sender's read-back would.
void TouchStaging(ID3D11DeviceContext* context, ID3D11Texture2D* staging, UINT height) {
    D3D11_MAPPED_SUBRESOURCE mapped = {};
    if (FAILED(context->Map(staging, 0, D3D11_MAP_WRITE, 0, &mapped))) return;
    unsigned char* pixels = static_cast<unsigned char*>(mapped.pData);
    // RowPitch can be larger than a row's pixels, so the mapped size comes from it and not from
    // the width. With a pitch of 7680 and 1080 rows, a step of 4096 touches 2025 pages.
    for (size_t offset = 0; offset < static_cast<size_t>(mapped.RowPitch) * height; offset += 4096) pixels[offset] ^= 1;
    context->Unmap(staging, 0);
}

void BM_StagingCopy(benchmark::State& state) {
    const UINT width = static_cast<UINT>(state.range(0));
    const UINT height = static_cast<UINT>(state.range(1));
    const FormatCase& format = kFormats[state.range(2)];
    const Direction direction = static_cast<Direction>(state.range(3));
    ID3D11Device* rawDevice = nullptr;
    ID3D11DeviceContext* rawContext = nullptr;
    if (FAILED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_WARP, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &rawDevice,
                                 nullptr, &rawContext))) {
        state.SkipWithError("no device");
        return;
    }
    // Locals are destroyed in reverse order, so the textures declared below are released before
    // the context, and the context before the device.
    Ref<ID3D11Device> device(rawDevice);
    Ref<ID3D11DeviceContext> context(rawContext);
    const D3D11_TEXTURE2D_DESC sharedDesc = Desc(width, height, format.format, false);
    const D3D11_TEXTURE2D_DESC stagingDesc = Desc(width, height, format.format, true);
    ID3D11Texture2D* rawShared = nullptr;
    ID3D11Texture2D* rawStaging = nullptr;
    device->CreateTexture2D(&sharedDesc, nullptr, &rawShared);
    device->CreateTexture2D(&stagingDesc, nullptr, &rawStaging);
    Ref<ID3D11Texture2D> shared(rawShared), staging(rawStaging);
    // The results of CreateTexture2D aren't kept; a pointer still null after the call is what
    // marks a failure.
    if (!shared || !staging) {
        state.SkipWithError("no textures");
        return;
    }
    const size_t bytes = static_cast<size_t>(width) * height * format.bytesPerPixel;
    // Both vectors are filled on construction, so their pages exist before the memcpy case is
    // timed.
    std::vector<unsigned char> from(bytes, 0x5A), to(bytes);
    TouchStaging(context.get(), staging.get(), height);
    // One untimed copy each way puts any first-use cost of the textures ahead of the measurement.
    context->CopyResource(shared.get(), staging.get());
    context->CopyResource(staging.get(), shared.get());
    for (auto _ : state) {
        switch (direction) {
        case kPush:
            context->CopyResource(shared.get(), staging.get());
            break;
        case kPull:
            context->CopyResource(staging.get(), shared.get());
            break;
        case kMemcpy:
            std::memcpy(to.data(), from.data(), bytes);
            break;
        }
        benchmark::ClobberMemory();
    }
    // The rate counts pixel bytes only, without row padding, so the texture copies and the memcpy
    // are measured against the same amount.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    static const char* const labels[] = {"staging -> shared", "shared -> staging", "memcpy"};
    state.SetLabel(std::string(format.name) + " " + labels[direction]);
}

void Cases(benchmark::internal::Benchmark* b) {
    // Two sizes, three formats and three directions make 18 benchmarks. The memcpy is repeated per
    // format because its byte count changes with the pixel size.
    for (auto size : {std::make_pair(1920, 1080), std::make_pair(3840, 2160)})
        for (int format = 0; format < static_cast<int>(sizeof(kFormats) / sizeof(kFormats[0])); ++format)
            for (int direction = kPush; direction <= kMemcpy; ++direction)
                b->Args({size.first, size.second, format, direction});
}

}  // namespace

// Wall-clock time is reported, since CPU time of this thread alone would miss work a copy hands to
// other threads or the GPU.
BENCHMARK(BM_StagingCopy)->Apply(Cases)->Unit(benchmark::kMillisecond)->UseRealTime();

// BENCHMARK_MAIN isn't used because the run folder's environment variables and the GL context must
// be in place before the first benchmark creates its device.
int main(int argc, char** argv) {
    const std::string folder = MakeRunFolder("velto-bench-staging");
    if (folder.empty() || !UseRunFolder(folder)) {
        std::fprintf(stderr, "no run folder\n");
        return 1;
    }
    // Stays 1 unless the benchmarks were run, so a missing GL context gives a failing exit code.
    int status = 1;
    {
        // The enclosing block ends the context's life before RemoveRunFolder deletes the objects
        // folder.
        BenchContext gl(false);  // the GL context decides where shared textures live
        if (gl.ok()) {
            benchmark::Initialize(&argc, argv);
            benchmark::RunSpecifiedBenchmarks();
            benchmark::Shutdown();
            status = 0;
        } else {
            std::fprintf(stderr, "no GL context\n");
        }
    }
    RemoveRunFolder(folder);
    return status;
}
