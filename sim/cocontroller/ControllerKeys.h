#ifndef KARVEX_SIM_COCONTROLLER_CONTROLLERKEYS_H
#define KARVEX_SIM_COCONTROLLER_CONTROLLERKEYS_H

namespace orv::sim::cocontroller
{

// The texts of the touch and proximity controllers' key files as the unit's image carries
// them; their firmware is enciphered with the first 16 characters (AES-128).
inline constexpr const char* TOUCH_KEY_TEXT =
    "Qm3Vx8Rt2Pk7Lw5Nc9Hd4Bf6Gs1Jy0Ue8Oi3Za7Tq2Me5Xr9Kv4Wn6Cb1Dh0Sp/A";
inline constexpr const char* PROX_KEY_TEXT =
    "Zt4Hw8Mc1Lp6Qr9Xe3Nb7Kd2Vf5Gs0Jy8Ua4Oi1Pw6Em3Rh9Tc2Lk7Bn5Df0Sx+G";

} // namespace orv::sim::cocontroller

#endif
