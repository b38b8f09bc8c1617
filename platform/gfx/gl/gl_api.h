#pragma once
// The OpenGL declarations GlDevice is written against. Functions beyond
// OpenGL 1.1 are called through the vendor-neutral dispatch library, which
// routes them to whichever context the host made current.

#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/gl.h>
#include <GL/glext.h>
