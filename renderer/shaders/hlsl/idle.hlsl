// The idle step's dispatch: no resources and no effect.
[numthreads(1, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
}
