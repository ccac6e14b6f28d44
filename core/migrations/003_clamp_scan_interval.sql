UPDATE app_settings
SET value = '8640', updated_at = strftime('%Y-%m-%dT%H:%M:%SZ', 'now')
WHERE key = 'scan.interval_seconds' AND CAST(value AS INTEGER) > 8640;
