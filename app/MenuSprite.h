// The radial gesture menu shown while the right button is held: a disc, the
// highlight of the chosen direction and the icons of the four shortcuts.
// Main thread only, with the pet window's GL context current; built on
// OpenGL 3.3 through GLEW and its own texture cache.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "pet/LAppTextureManager.h"

class MenuSprite {
public:
    // Compiles the shaders, builds the quad, loads the six images and binds
    // them to texture units 10 to 15.
    MenuSprite();
    ~MenuSprite();
    MenuSprite(const MenuSprite&) = delete;
    MenuSprite& operator=(const MenuSprite&) = delete;

    // Draws the menu while it is shown; leaves the program and vertex array
    // as it found them.
    void Draw();
    // Sets the selection for a pointer at (x, y) in model units.
    void UpdateSelection(float x, float y);
    // Frees the textures and the GL objects; Draw does nothing afterwards.
    void Release();

    void Show() { m_shown = true; }
    void Hide() { m_shown = false; }
    bool IsShown() const { return m_shown; }
    // 0 none, 1 up, 2 right, 3 down, 4 left.
    int GetSelection() const { return m_selection; }
    void SetSelection(int selection) { m_selection = selection; }

    // The selection for a point in model units: the direction whose sector
    // holds it, none inside the central dead zone or on an exact diagonal.
    static int SelectionAt(float x, float y);
    // The first of the six texture units the menu's images are bound to.
    static constexpr int FirstTextureUnit = 10;
    // The images under "resources/", in unit order.
    static const std::array<const char*, 6>& ImageNames();
    // The texture bound to each unit 10..15 by the constructor (0: none).
    const std::array<uint32_t, 6>& BoundTextures() const { return m_bound; }

private:
    LAppTextureManager::TextureInfo* LoadTexture(const std::string& name);
    void DrawShortcuts();

    bool m_shown = false;
    uint32_t m_vertexArray = 0;
    uint32_t m_vertexBuffer = 0;
    uint32_t m_indexBuffer = 0;
    uint32_t m_program = 0;
    int m_scaleLocation = -1;
    int m_transitionLocation = -1;
    int m_texRotateLocation = -1;
    int m_textureLocation = -1;
    int m_selection = 0;
    LAppTextureManager m_textures;
    std::array<uint32_t, 6> m_bound{};
};
