#pragma once

#include <QCoreApplication>
#include <QSurfaceFormat>

// Called before the application object exists by every program that shows the
// single-page view: its shaders are GLSL 330, and views moved between windows keep their
// textures when contexts are shared.
inline void useOpenGlDefaults()
{
    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    QSurfaceFormat::setDefaultFormat(format);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}
