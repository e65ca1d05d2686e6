#pragma once

namespace quarvel {

// Projections that the geodesy library lacks, shaped like its classes: angles in degrees, lengths
// in metres, constructors that reject a bad ellipsoid or scale with GeographicLib::GeographicErr.
// A flattening above 1 is taken as its reciprocal. Immutable after construction; safe to share.

// Krovak (formulas of the EPSG guidance for method 9819). Forward gives the westing and southing
// from the projection centre, without false easting or northing.
class Krovak {
public:
    Krovak(double a,
           double f,
           double lat_centre,
           double lat_pseudo_parallel,
           double scale_pseudo_parallel,
           double colatitude_cone_axis);
    void Forward(double lon0,
                 double lat,
                 double lon,
                 double& westing,
                 double& southing,
                 double& gamma,
                 double& k) const;
    void Reverse(double lon0, double westing, double southing, double& lat, double& lon) const;

private:
    double a_, e_, e2_;
    double alpha_, phi_p_;
    double b_, t0_, n_, r0_;
};

// Oblique stereographic on the conformal sphere (EPSG method 9809).
class ObliqueStereographic {
public:
    ObliqueStereographic(double a, double f, double k0, double lat0);
    void Forward(
        double lon0, double lat, double lon, double& x, double& y, double& gamma, double& k) const;
    void Reverse(double lon0, double x, double y, double& lat, double& lon) const;

private:
    double a_, e_, e2_, k0_;
    double r_, n_, c_, chi0_;
};

// Hotine oblique Mercator (EPSG methods 9812 and 9815). Forward gives the rectified coordinates u
// along the initial line from the natural origin and v across it.
class HotineObliqueMercator {
public:
    HotineObliqueMercator(double a, double f, double kc, double lat_centre, double azimuth);
    void Forward(
        double lonc, double lat, double lon, double& u, double& v, double& gamma, double& k) const;
    void Reverse(double lonc, double u, double v, double& lat, double& lon) const;

private:
    double natural_origin_longitude(double lonc) const;

    double a_, e_, e2_;
    double b_, aa_, h_, gamma0_, g_;
};

}  // namespace quarvel
