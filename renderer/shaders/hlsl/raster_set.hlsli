// Sets 0 to 2 of the raster pipeline layout: the raster set and the texture cache's two sets, whose
// shape follows the device's descriptor-indexing capability (DESCRIPTOR_INDEXING 1: one texture
// array read as 2D textures in set 1 and as one-dimensional TMEM textures in set 2; 0: eight tile
// textures with eight samplers in set 1 and one TMEM buffer in set 2). Bindings without a shader
// name are left undeclared; the descriptor-set definitions keep their places.
#ifndef VEXIL_RASTER_SET_HLSLI
#define VEXIL_RASTER_SET_HLSLI

#include "gpu_records.hlsli"

[[vk::binding(1, 0)]] ConstantBuffer<FrameParams> FrParams;
[[vk::binding(2, 0)]] StructuredBuffer<RDPParams> instanceRDPParams;
[[vk::binding(3, 0)]] StructuredBuffer<RDPTile> RDPTiles;
[[vk::binding(4, 0)]] StructuredBuffer<GPUTile> GPUTiles;
[[vk::binding(5, 0)]] StructuredBuffer<RenderIndices> instanceRenderIndices;
[[vk::binding(6, 0)]] StructuredBuffer<RenderParams> DynamicRenderParams;
[[vk::binding(7, 0)]] SamplerState gLinearWrapWrapSampler;
[[vk::binding(8, 0)]] SamplerState gLinearWrapMirrorSampler;
[[vk::binding(9, 0)]] SamplerState gLinearWrapClampSampler;
[[vk::binding(10, 0)]] SamplerState gLinearMirrorWrapSampler;
[[vk::binding(11, 0)]] SamplerState gLinearMirrorMirrorSampler;
[[vk::binding(12, 0)]] SamplerState gLinearMirrorClampSampler;
[[vk::binding(13, 0)]] SamplerState gLinearClampWrapSampler;
[[vk::binding(14, 0)]] SamplerState gLinearClampMirrorSampler;
[[vk::binding(15, 0)]] SamplerState gLinearClampClampSampler;
[[vk::binding(16, 0)]] SamplerState gNearestWrapWrapSampler;
[[vk::binding(17, 0)]] SamplerState gNearestWrapMirrorSampler;
[[vk::binding(18, 0)]] SamplerState gNearestWrapClampSampler;
[[vk::binding(19, 0)]] SamplerState gNearestMirrorWrapSampler;
[[vk::binding(20, 0)]] SamplerState gNearestMirrorMirrorSampler;
[[vk::binding(21, 0)]] SamplerState gNearestMirrorClampSampler;
[[vk::binding(22, 0)]] SamplerState gNearestClampWrapSampler;
[[vk::binding(23, 0)]] SamplerState gNearestClampMirrorSampler;
[[vk::binding(24, 0)]] SamplerState gNearestClampClampSampler;
[[vk::binding(25, 0)]] ConstantBuffer<RaytracingParams> RtParams;
[[vk::binding(46, 0)]] RWTexture2D<float4> gShadingPosition;
[[vk::binding(47, 0)]] RWTexture2D<float4> gShadingNormal;
[[vk::binding(48, 0)]] RWTexture2D<float4> gShadingSpecular;
[[vk::binding(49, 0)]] RWTexture2D<float4> gDiffuse;
[[vk::binding(50, 0)]] RWTexture2D<uint> gInstanceId;
[[vk::binding(51, 0)]] RWTexture2D<float4> gDirectLightAccum;
[[vk::binding(52, 0)]] RWTexture2D<float4> gIndirectLightAccum;
[[vk::binding(53, 0)]] RWTexture2D<float4> gReflection;
[[vk::binding(54, 0)]] RWTexture2D<float4> gRefraction;
[[vk::binding(55, 0)]] RWTexture2D<float4> gTransparent;
[[vk::binding(56, 0)]] RWTexture2D<float4> gFlow;
[[vk::binding(57, 0)]] RWTexture2D<float4> gReactiveMask;
[[vk::binding(58, 0)]] RWTexture2D<float4> gLockMask;
[[vk::binding(60, 0)]] RWTexture2D<float> gDepth;
[[vk::binding(65, 0)]] RWTexture2D<float4> gFilteredDirectLight;
[[vk::binding(66, 0)]] RWTexture2D<float4> gFilteredIndirectLight;

#if DESCRIPTOR_INDEXING
[[vk::binding(0, 1)]] Texture2D<float4> gTextures[];
[[vk::binding(0, 2)]] Texture1D<uint> gTMEM[];
#else
[[vk::binding(0, 1)]] Texture2D<float4> gTileTexture0;
[[vk::binding(1, 1)]] Texture2D<float4> gTileTexture1;
[[vk::binding(2, 1)]] Texture2D<float4> gTileTexture2;
[[vk::binding(3, 1)]] Texture2D<float4> gTileTexture3;
[[vk::binding(4, 1)]] Texture2D<float4> gTileTexture4;
[[vk::binding(5, 1)]] Texture2D<float4> gTileTexture5;
[[vk::binding(6, 1)]] Texture2D<float4> gTileTexture6;
[[vk::binding(7, 1)]] Texture2D<float4> gTileTexture7;
[[vk::binding(8, 1)]] SamplerState gTileSampler0;
[[vk::binding(9, 1)]] SamplerState gTileSampler1;
[[vk::binding(10, 1)]] SamplerState gTileSampler2;
[[vk::binding(11, 1)]] SamplerState gTileSampler3;
[[vk::binding(12, 1)]] SamplerState gTileSampler4;
[[vk::binding(13, 1)]] SamplerState gTileSampler5;
[[vk::binding(14, 1)]] SamplerState gTileSampler6;
[[vk::binding(15, 1)]] SamplerState gTileSampler7;
[[vk::binding(0, 2)]] ByteAddressBuffer gTMEMPool;
#endif

#endif
