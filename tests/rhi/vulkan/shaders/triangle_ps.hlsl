// One colour from a push constant.
struct PushConstants {
    float4 color;
};

[[vk::push_constant]] ConstantBuffer<PushConstants> gPush;

float4 PSMain() : SV_Target0 {
    return gPush.color;
}
