// The raster shader as one source for the generated shader texts: RasterVS and RasterPS with every
// binding they read, without entry points and without the RenderParams record, which the generated
// text declares. The build flattens it (includes and macros resolved) into the text that follows the
// generated text when both are compiled together.
#define VEXIL_RENDER_PARAMS_DEFINED 1
#include "raster_vertex.hlsli"
#include "raster_pixel.hlsli"
