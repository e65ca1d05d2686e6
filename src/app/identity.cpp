#include "app/identity.h"

#include "app/application_base.h"

namespace quarvel {

namespace {

// The maker's web host is a setting of the build.
#ifndef QUARVEL_WEB_HOST
#error "QUARVEL_WEB_HOST must name the maker's web host"
#endif

const char kWebHost[] = QUARVEL_WEB_HOST;

const char kNotice[] =
    "Quarvel uses the following libraries, each under its own licence:\n"
    "\n"
    "This software is based in part on the work of the Independent JPEG Group. JPEG images are "
    "read and written with libjpeg-turbo.\n"
    "\n"
    "The graphical interface is built with the Qt toolkit, used under the terms of the GNU "
    "Lesser General Public License version 3. PNG images are handled by libpng, TIFF images by "
    "LibTIFF, JPEG 2000 images by OpenJPEG and OpenEXR images by the OpenEXR library of the "
    "Academy Software Foundation. Data compression uses zlib and bzip2. Project and exchange "
    "documents are parsed with libxml2 and JsonCpp. Geodesic computations use GeographicLib. "
    "Sparse systems are solved with SuiteSparse CHOLMOD on OpenBLAS.\n"
    "\n"
    "The full licence texts are installed with the program's documentation.";

}  // namespace

void setProductIdentity() {
    const QString host = QString::fromLatin1(kWebHost);
    ApplicationBase::setOrganizationName(QStringLiteral("Norvik"));
    ApplicationBase::setProductName(QStringLiteral("Quarvel"));
    ApplicationBase::setEditionName(QStringLiteral("Quarvel Standard"));
    ApplicationBase::setApplicationName(QStringLiteral("Quarvel"));
    ApplicationBase::setNoticeText(QString::fromUtf8(kNotice));
    ApplicationBase::setWebsiteUrl(host + QStringLiteral("/"));
    ApplicationBase::setDownloadsUrl(host + QStringLiteral("/downloads/"));
    ApplicationBase::setUpdateInfoUrl(host + QStringLiteral("/current/quarvel.txt"));
    ApplicationBase::setCrashReportUrl(host + QStringLiteral("/crash/submit.php"));
    ApplicationBase::setVersion({1, 4, 5, 7354});
}

}  // namespace quarvel
