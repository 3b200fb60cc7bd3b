// Debian's libmariadb-dev ships <mysql/client_plugin.h>, which includes <ma_compress.h>, but not that
// header. The plugin declarations need only the name of its context type, which is never used here.
#pragma once

typedef struct st_ma_compress_ctx ma_compress_ctx;
